// The rules of the channel set-up: which switcher and inputs it uses, how it walks the
// switcher's channels, how frames of the outputs are matched in time, and how their
// brightness becomes one coefficient byte per output and channel.
//
// Output 0 is the switcher's first (main) output; outputs 1..3 the further ones. A
// coefficient byte is 128 + trunc((ratio - 1) x 200) with the ratio of an output's
// brightness to the main output's limited to 0.5..1.5, so 28..228; 128 is neutral.
#pragma once

#include "testtool/checks/FrameCheck.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::testtool {

// The set-up walks at most this many channels (the form has 32 marks, the file 32
// coefficients per output).
inline constexpr std::int32_t SetupChannelMax = 32;
inline constexpr std::int32_t SetupOutputs = 4;
inline constexpr std::int32_t NeutralCoeff = 128;

// Frames of a step are stored at most this size (the set-up requests 384 x 256).
inline constexpr std::int32_t SetupFrameWidth = 384;
inline constexpr std::int32_t SetupFrameHeight = 256;

struct SetupPlan {
    std::int32_t switcherIndex = 0;  // TestSwitcher - 1
    std::int32_t port = 0;           // the switcher's port word
    std::int32_t number = 0;         // switcher number from TestSelector
    std::int32_t kind = 0;           // switcher kind from TestSelector
    std::int32_t channelCount = 0;   // 0..SetupChannelMax
    std::int32_t firstMode = 0;
    std::int32_t furtherMode = 0;
    std::int32_t outputsLookedAt = 0;  // 2 or 4
    // Board index (input number - 1) fed by each output, -1 when none.
    std::array<std::int32_t, SetupOutputs> boards{-1, -1, -1, -1};
    // Third argument of DDLLDigInit for each further output: (output digit - 1) in bits
    // 8..15, the main input's board index in bits 0..7.
    std::array<std::int32_t, SetupOutputs> furtherParam{};
    // Video input to sample per channel (the kind-3 switcher's camera addresses; else 0).
    std::array<std::int32_t, ChannelCount> cameraList{};

    std::int32_t mainBoard() const { return boards[0]; }
    bool linked(std::int32_t output) const { return boards[output] >= 0; }
};

// The plan for the switcher the launcher chose (TestSwitcher, TestSelector, the set-up
// links). Nothing for a switcher kind without a set-up or a switcher index outside the
// table. Channel counts above SetupChannelMax are capped.
std::optional<SetupPlan> planChannelSetup(const TEquipConfig& config, const TestParams& params);

// The ruler above the channel marks: nothing when it stays as it was.
std::optional<std::string> rulerText(std::int32_t kind, std::int32_t channelCount);
// How many channel marks are shown: all 32 for kind 4, else the channel count.
std::int32_t shownChannelMarks(std::int32_t kind, std::int32_t channelCount);

// A stored luma frame of one output (at most SetupFrameWidth x SetupFrameHeight).
struct StoredFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double timeMs = 0;
    std::vector<std::uint8_t> luma;  // width x height bytes
};

// Copies the luma frame into `out`, clamped to SetupFrameWidth x SetupFrameHeight.
void storeFrame(const FrameView& frame, StoredFrame& out);

// Capture time in milliseconds of a time stamp in performance-counter ticks.
double frameTimeMs(std::int64_t timestamp);

// The frame index of each output matched with main frame l = 0..3, for the first l for
// which every linked further output has a frame less than 20 ms from it (an unlinked
// output counts as matched with frame 0). `times` holds four capture times per output.
std::optional<std::array<std::int32_t, SetupOutputs>> matchFrames(
    const std::array<std::array<double, 4>, SetupOutputs>& times,
    const std::array<bool, SetupOutputs>& linked, std::int32_t outputsLookedAt);

struct CoeffResult {
    bool measured = false;  // false when the main output's sum was 0
    std::array<std::optional<std::uint8_t>, SetupOutputs> coeff{};  // per linked output
    std::array<std::string, SetupOutputs> texts{};
    std::array<std::uint32_t, SetupOutputs> sums{};
    std::string status;
};
// Brightness of the matched frames (null for an unlinked output) walked pixel by pixel
// over the part all of them hold: a pixel of 255 on any output is left out of all sums; a
// value v adds 0 below 10, else v - 10.
CoeffResult calculateCoeff(const std::array<const StoredFrame*, SetupOutputs>& frames,
                           std::int32_t outputsLookedAt);

std::uint8_t coeffByte(double ratio);
// The first four characters of the ratio's shortest decimal form ("1", "0.97", "1.12").
std::string ratioText(double ratio);

// Status of a step in which outputs had no frames: " Выходы: " + " n," per output (1-based)
// + " - Нет видеосигнала".
std::string noSignalStatus(const std::array<bool, SetupOutputs>& noFrame,
                           std::int32_t outputsLookedAt);
std::string repeatStatus(std::int32_t cursor);

// Coefficients of a whole set-up: 32 channels of 4 outputs.
using CoeffGrid = std::array<std::array<std::uint8_t, SetupChannelMax>, SetupOutputs>;
CoeffGrid neutralCoeffs();
// The 128 bytes of a coefficient table: byte 4c + o = output o's byte of channel c.
std::array<std::uint8_t, 128> coeffTableBytes(const CoeffGrid& grid);
// Which table of "CfgTest.bin" holds the switcher's coefficients: 0 for kind 4, else the
// switcher number 1..5. Nothing for a switcher without a table (number 6 of another kind).
std::optional<std::size_t> coeffTableFor(std::int32_t kind, std::int32_t number);

}  // namespace vesk::testtool
