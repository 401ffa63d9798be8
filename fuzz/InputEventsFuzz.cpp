// An input device's byte stream (any file may be given as a device), read in pieces of the
// sizes the first byte chooses: every whole record gives one event, the rest waits.
#include "platform/InputDevice.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 64 + 1;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    vesk::platform::InputEventStream stream;
    std::size_t events = 0;
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < piece ? bytes.size() : piece;
        stream.append(bytes.first(n));
        bytes = bytes.subspan(n);
        vesk::platform::InputEvent event;
        while (stream.next(event))
            ++events;
    }
    const std::size_t record = vesk::platform::InputEventStream::RecordSize;
    if (events != (size - 1) / record || stream.pendingBytes() != (size - 1) % record)
        __builtin_trap();
    return 0;
}
