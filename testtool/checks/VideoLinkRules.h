// The video-signal link's rules without the block or the driver: what the analysis program
// asks for, whether it is served, and the capture that serves it.
//
// Every word the program writes is outside input. A request is read once from the words
// (never read again while it is acted on) and checked against VeskTest's own camera range
// and channel table, not against the range words in the block, which the program can
// overwrite: a camera outside the range, past the 128 channel entries, on a free entry or on
// an input that is not there is refused.
#pragma once

#include "testtool/checks/VidData.h"
#include "testtool/core/DriverContracts.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

// Words 5, 6 and 7 as read in one pass.
struct LinkRequest {
    std::uint32_t camera = 0;
    std::uint32_t parameterWord = 0;
    std::uint32_t mode = 0;

    std::uint16_t parameter() const { return static_cast<std::uint16_t>(parameterWord & 0xFFFF); }
    bool colour() const { return (parameterWord >> 16 & 1) != 0; }
    bool operator==(const LinkRequest&) const = default;
};
LinkRequest linkRequestOf(const VidWords& words);

// Where a camera is captured: its channel entry.
struct LinkTarget {
    std::int32_t place = 0;  // camera - first camera number, 0..127
    std::int32_t board = 0;  // board index (entry byte 0 - 1)
    std::int32_t typeCode = 0;
    std::int32_t chipInput = 0;
    std::uint8_t switcherCode = 0;  // entry byte 6; 0 without a switcher

    bool operator==(const LinkTarget&) const = default;
};

struct LinkDecision {
    std::optional<LinkTarget> target;
    std::string refusal;  // why there is none (for the log of a test or a developer)
};

// The IP-camera input (0-based, -1 none) and the cameras of its set-up program: they have no
// channel entries and are numbered on after the board cameras.
struct LinkIpInput {
    std::int32_t board = -1;
    std::int32_t cameras = 0;
};

// `firstCamera` and `lastCamera` are ChanBNC and the last camera number VeskTest wrote into
// words 1 and 2 (lastCamera 0: no camera is served). A camera past the used channel entries
// is one of `ip`'s cameras when there are that many (type 160, its place on that input as
// the video input).
LinkDecision decideLink(const LinkRequest& request, std::int32_t firstCamera,
                        std::int32_t lastCamera,
                        const std::array<ChannelEntry, ChannelCount>& channels,
                        std::int32_t boardCount, LinkIpInput ip = {});

// The words 1 and 2 VeskTest serves: ChanBNC and LastCamera, the last 0 when no input has
// cameras.
std::pair<std::uint32_t, std::uint32_t> servedCameraRange(const TEquipConfig& config);

// Fills the link's two requests for `request` on `target`; fields that the rules do not set
// keep what they held. An IP camera gets one request as the IP-camera test makes it
// (640 x 480 colour), in either mode.
void fillLinkRequests(const LinkRequest& request, const LinkTarget& target,
                      std::array<CaptureRequest, 2>& block);

// The capture mode of a camera behind a switcher, by its entry's switcher code (1:4, 4:5,
// 5:7, 6:11, 21:17); `lastMode` for other codes.
std::int32_t linkSwitcherMode(std::uint8_t switcherCode, std::int32_t lastMode);

// Requests started for a mode word: 1 for 0, 2 for 1, none for other values.
std::int32_t linkRequestCount(std::uint32_t mode);

}  // namespace vesk::testtool
