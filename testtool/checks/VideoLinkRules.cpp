/*
 * Turns a request from the analysis program into something the capture driver can be given.
 * linkRequestOf takes the three wanted words, decideLink maps the camera number to a table place
 * and either a target or a refusal text, and fillLinkRequests needs such an accepted target to
 * describe the capture. Nothing is remembered here: the last mode and the pair of requests belong
 * to the caller and are passed in, so values left over from an earlier request can show through.
 */
#include "testtool/checks/VideoLinkRules.h"

#include "testtool/checks/CaptureRequests.h"

#include <algorithm>
#include <numeric>

namespace vesk::testtool {

namespace {

constexpr std::int32_t IpLinkWidth = 640;
constexpr std::int32_t IpLinkHeight = 480;

}  // namespace

LinkRequest linkRequestOf(const VidWords& words) {
    LinkRequest r;
    r.camera = words[static_cast<std::size_t>(VidWord::WantedCamera)];
    r.parameterWord = words[static_cast<std::size_t>(VidWord::WantedParam)];
    r.mode = words[static_cast<std::size_t>(VidWord::WantedMode)];
    return r;
}

LinkDecision decideLink(const LinkRequest& request, std::int32_t firstCamera,
                        std::int32_t lastCamera,
                        const std::array<ChannelEntry, ChannelCount>& channels,
                        std::int32_t boardCount, LinkIpInput ip) {
    // The word from the program is unsigned, so both bounds are compared as unsigned. With first 1
    // and last 0 no number passes.
    const auto first = static_cast<std::uint32_t>(firstCamera);
    const auto last = static_cast<std::uint32_t>(lastCamera);
    if (request.camera < first || request.camera > last)
        return {std::nullopt, "camera " + std::to_string(request.camera) + " is outside " +
                                  std::to_string(first) + ".." + std::to_string(last)};
    // Cannot wrap, because camera >= first was checked above; with first 1, camera 3 gives place
    // 2.
    const std::uint32_t place = request.camera - first;
    if (place >= channels.size())
        return {std::nullopt,
                "camera " + std::to_string(request.camera) + " is past the channel table"};
    const ChannelEntry& entry = channels[place];
    if (entry[0] == 0) {
        const auto used = static_cast<std::uint32_t>(std::count_if(
            channels.begin(), channels.end(), [](const ChannelEntry& e) { return e[0] != 0; }));
        // With 10 used entries and ip.cameras 4, places 10..13 become inputs 0..3 and place 14 is
        // refused. place < used must be tested before the subtraction, which would wrap, and max()
        // keeps a negative count from turning into a huge unsigned one.
        if (ip.board < 0 || ip.board >= boardCount || ip.board >= InputCountMax || place < used ||
            place - used >= static_cast<std::uint32_t>(std::max(ip.cameras, 0)))
            return {std::nullopt, "camera " + std::to_string(request.camera) + " has no channel"};
        LinkTarget t;
        t.place = static_cast<std::int32_t>(place);
        t.board = ip.board;
        t.typeCode = TypeIpInput;
        t.chipInput = static_cast<std::int32_t>(place - used);
        return {t, {}};
    }
    LinkTarget t;
    t.place = static_cast<std::int32_t>(place);
    // Byte 0 is not 0 here, so the index cannot be negative and only the upper limits need a
    // check.
    t.board = entry[0] - 1;
    t.typeCode = entry[1];
    t.chipInput = entry[2];
    t.switcherCode = entry[6];
    if (t.board >= boardCount || t.board >= InputCountMax)
        return {std::nullopt, "camera " + std::to_string(request.camera) + " is on input " +
                                  std::to_string(t.board + 1) + ", which is not there"};
    return {t, {}};
}

std::pair<std::uint32_t, std::uint32_t> servedCameraRange(const TEquipConfig& config) {
    const std::int64_t cameras =
        std::accumulate(config.Cameras.begin(), config.Cameras.end(), std::int64_t{0});
    return {static_cast<std::uint32_t>(config.ChanBNC),
            cameras == 0 ? 0u : static_cast<std::uint32_t>(config.LastCamera)};
}

void fillLinkRequests(const LinkRequest& request, const LinkTarget& target,
                      std::array<CaptureRequest, 2>& block) {
    if (target.typeCode == TypeIpInput) {
        block[0] = videoRequest(static_cast<std::int32_t>(request.camera), target.chipInput,
                                IpLinkWidth, IpLinkHeight, PixelFormat::Yuyv, IpCameraLevels, 0);
        block[0].ipParam = 50;
        return;
    }
    const bool board = target.typeCode < 32;
    const bool tw = target.typeCode == TypeTw;
    // Assigns the whole request, so part fields must be set after this call or they are lost.
    auto full = [&](CaptureRequest& r, std::int32_t width) {
        r = videoRequest(static_cast<std::int32_t>(request.camera), target.chipInput, width, 256,
                         request.colour() ? PixelFormat::Yuyv : PixelFormat::Luma, StandardLevels,
                         static_cast<std::uint8_t>(request.parameter() & 0xFF));
    };
    const std::int32_t width = tw ? 704 : request.colour() ? 768 : 896;
    if (request.mode == 0) {
        if (board || tw) {
            full(block[0], width);
        } else {
            // Only these two fields change; size, format and levels stay as the block held them.
            block[0].tag = static_cast<std::int32_t>(request.camera);
            block[0].chipInput = target.chipInput;
        }
        return;
    }
    if (board) {
        full(block[0], width);
        block[0].multiPart = 0xFF;
        block[0].partNumber = 1;
        // Copied after multiPart is set, so the two parts differ in partNumber alone.
        block[1] = block[0];
        block[1].partNumber = 2;
    } else if (tw) {
        full(block[0], width);
        block[0].multiPart = 0xFF;
        block[0].partNumber = 1;
    }
}

std::int32_t linkSwitcherMode(std::uint8_t switcherCode, std::int32_t lastMode) {
    switch (switcherCode) {
        case 1:
            return 4;
        case 4:
            return 5;
        case 5:
            return 7;
        case 6:
            return 11;
        case 21:
            return 17;
        default:
            // An unlisted code, 0 included, leaves the mode as it was.
            return lastMode;
    }
}

std::int32_t linkRequestCount(std::uint32_t mode) {
    return mode == 0 ? 1 : mode == 1 ? 2 : 0;
}

}  // namespace vesk::testtool
