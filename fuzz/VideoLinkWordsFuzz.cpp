// The words the analysis program writes into "VIDDATA", read as the link reads them: any
// request against any channel table and camera range gives either a refusal or a target
// inside the tables, and the requests built for it stay within their two records.
#include "testtool/checks/VideoLinkRules.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace vesk::testtool;

template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto words = take<VidWords>(data, size);
    const auto first = take<std::int32_t>(data, size);
    const auto last = take<std::int32_t>(data, size);
    const auto boardCount = static_cast<std::int32_t>(take<std::uint8_t>(data, size) % 40);
    std::array<ChannelEntry, ChannelCount> channels{};
    std::memcpy(channels.data(), data, size < sizeof channels ? size : sizeof channels);

    const LinkRequest request = linkRequestOf(words);
    const LinkDecision decision = decideLink(request, first, last, channels, boardCount);
    if (decision.target.has_value() == !decision.refusal.empty())
        __builtin_trap();
    if (!decision.target)
        return 0;
    const LinkTarget& t = *decision.target;
    if (t.place < 0 || t.place >= ChannelCount || t.board < 0 || t.board >= boardCount ||
        t.board >= InputCountMax || request.camera < static_cast<std::uint32_t>(first) ||
        request.camera > static_cast<std::uint32_t>(last))
        __builtin_trap();
    std::array<CaptureRequest, 2> block{};
    fillLinkRequests(request, t, block);
    if (block[0].width != 0 && block[0].tag != static_cast<std::int32_t>(request.camera))
        __builtin_trap();
    const std::int32_t count = linkRequestCount(request.mode);
    if (count < 0 || count > 2)
        __builtin_trap();
    return 0;
}
