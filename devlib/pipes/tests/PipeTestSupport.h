// Helpers shared by the data-pipe tests.
#pragma once

#include "devlib/pipes/QueueCopyLayout.h"
#include "platform/SharedMemory.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace vesk::test {

// A pipe name of its own per call: tests run in parallel and in several processes.
inline std::string uniquePipeName(const char* tag) {
    static int counter = 0;
    return std::string("vesk_pipe_test_") + tag + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(++counter);
}

// A queue copy's bytes as another process maps them.
class RawCopy {
public:
    bool open(const std::string& pipeName, std::uint32_t copyId) {
        return _memory.open(queueCopyMappingName(pipeName, copyId)).ok();
    }
    std::size_t size() const { return _memory.size(); }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(_memory.data()); }

    template <class U>
    U get(std::size_t offset) const {
        U value;
        std::memcpy(&value, bytes() + offset, sizeof value);
        return value;
    }
    template <class U>
    void set(std::size_t offset, U value) {
        std::memcpy(bytes() + offset, &value, sizeof value);
    }

private:
    platform::SharedMemory _memory;
};

}  // namespace vesk::test
