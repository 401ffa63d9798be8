// Records a peer process leaves in the module pipes: the bytes as a response (and, when it was
// read, the answer handed to a channel, whose state it may change) and as a request.
#include "devlib/logging/ModuleChannel.h"
#include "devlib/logging/ModuleRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Channel = vesk::AModuleChannelProxy<vesk::StLogMessage, int>;
    static const auto channel = std::make_shared<Channel>(1);

    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto answer = vesk::readModuleResponse(bytes)) {
        // Terminating the module names no program here: nothing is stopped.
        channel->handleAnswer(*answer);
        (void)channel->pipeName(vesk::EChannelPipe::Input1);
    }
    if (size >= sizeof(vesk::StModuleChanReq)) {
        vesk::StModuleChanReq record;
        std::memcpy(&record, data, sizeof record);
        if (const auto request = vesk::readModuleRequest(record)) {
            std::uint32_t sum = 0;
            for (std::uint8_t b : request->data)
                sum += b;
            (void)sum;
        }
    }
    return 0;
}
