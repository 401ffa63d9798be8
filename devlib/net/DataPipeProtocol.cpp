/*
 * Judges received requests field by field, reporting the first fault found in a fixed order, and
 * narrows counts to what a 16-bit response field holds.
 */
#include "devlib/net/DataPipeProtocol.h"

#include <limits>

namespace vesk {

OpenRequestFault checkOpenRequest(const StDataPipeReq& request) {
    if (request.code != DataPipeOpen)
        return OpenRequestFault::BadCode;
    if (request.clientID == 0)
        return OpenRequestFault::ZeroClient;
    return OpenRequestFault::None;
}

ItemRequestFault checkItemRequest(const StDataItemReq& request, const StDataPipeReq& open) {
    // The item codes run without a gap from 82 to 85, so two comparisons suffice; 81, the open
    // code, is refused here.
    if (request.code < DataPipeRead || request.code > DataPipeRelease)
        return ItemRequestFault::BadCode;
    if (request.pipeID != open.pipeID)
        return ItemRequestFault::ForeignPipe;
    if (request.clientID != open.clientID)
        return ItemRequestFault::ForeignClient;
    return ItemRequestFault::None;
}

std::uint16_t clampToWire16(std::uint64_t value) {
    constexpr auto limit = std::numeric_limits<std::uint16_t>::max();
    return value > limit ? limit : static_cast<std::uint16_t>(value);
}

}  // namespace vesk
