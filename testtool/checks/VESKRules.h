// The rules of TVESKForm (VESKForm.h): the switcher test, without widgets: how a board input
// linked to a switcher output is programmed, which cameras behind the switcher are captured
// as pictures, and the commands that put cameras on the extra monitor outputs of kind-8 and
// kind-9 switchers.
//
// A first output (modes 4, 5, 7, 11, 17) captures the tested input's own channel-table
// entries; a further output (modes 8, 9, 12, 19) captures the entries of the input on the
// switcher's first output, through the tested board, after programming that main input
// first. Requests are taken from the entries in table order, at most the carrying input's
// camera count and never more than the 32 pictures of the form: request i has tag i and
// the entry's camera address as its video input.
#pragma once

#include "testtool/checks/CaptureRequests.h"
#include "testtool/checks/FrameCheck.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::testtool {

inline constexpr std::int32_t SwitcherPictureMax = 32;
inline constexpr std::int32_t ExtraOutputCount = 4;

// One DDLLDigInit(board, mode, p3, 0, 0, 0).
struct DigInitCall {
    std::int32_t board = 0;
    std::int32_t mode = 0;
    std::int32_t p3 = 0;

    bool operator==(const DigInitCall&) const = default;
};

struct SwitcherTestPlan {
    std::int32_t board = 0;  // TestInput - 1
    std::int32_t switcherIndex = 0;
    std::int32_t port = 0;         // the switcher's port word
    std::int32_t outputIndex = 0;  // output digit of the tested input's link - 1
    std::int32_t mode = 0;
    // The extra monitor outputs (kind 8 or 9 on its first output): the spin edits go up to
    // the tested input's camera count.
    bool extraOutputs = false;
    std::int32_t cameras = 0;  // the tested input's camera count
    // In the order they are made; a failure stops the rest.
    std::vector<DigInitCall> programming;
    // Nothing when the programming cannot be made (a further output whose switcher has no
    // input on its first output).
    bool programmable = true;
    std::int32_t resultBoard = 0;  // whose result block the timer reads
    std::int32_t requestCount = 0;
    RequestBlock<SwitcherPictureMax> requests{};
};

// True for the modes of a switcher's further outputs.
bool furtherOutputMode(std::int32_t mode);
// The first-output mode that programs the main input for a further-output mode.
std::int32_t mainInputMode(std::int32_t furtherMode);

// Nothing when TestInput or TestSwitcher names no input or switcher.
std::optional<SwitcherTestPlan> planSwitcherTest(const TEquipConfig& config,
                                                 const TestParams& params);

// The command that puts camera min(value, cameras) on extra output `output` (1..4): 0-based
// camera in `value`, output - 1 in `data`. Nothing when there is no camera to put there.
struct SwitcherCommand {
    std::int32_t value = 0;
    std::int32_t data = 0;

    bool operator==(const SwitcherCommand&) const = default;
};
std::optional<SwitcherCommand> extraOutputCommand(std::int32_t output, std::int32_t value,
                                                  std::int32_t cameras);

// A delivered frame of the switcher test, checked against the frame buffer: a TW board's
// frame is gathered from its pages into `scratch` first.
FrameCheck switcherFrame(const FrameDescription& description, std::span<const std::uint8_t> buffer,
                         std::int32_t boardKind, std::vector<std::uint8_t>& scratch);

// The capture that the switcher test form runs on the driver.
class SwitcherTestRun {
public:
    SwitcherTestRun(CaptureDriver& driver, CaptureShared& shared);

    // Programs the inputs and starts the request (the show handler); on the extra outputs
    // every output starts on the first camera. False when the programming failed: the
    // failed board's initialised mark is cleared and nothing is captured.
    bool start(const SwitcherTestPlan& plan);

    struct Frame {
        std::int32_t picture = 0;  // request index, 0..requestCount - 1; -1: none
        FrameCheck check;
    };
    // One poll of the driver: a frame delivered, checked. A frame whose tag names no picture
    // of this test is counted nowhere and comes with picture -1 and foreignTagText().
    std::optional<Frame> poll(std::int32_t boardKind);
    // Frames received per picture.
    std::int32_t framesOf(std::int32_t picture) const {
        return m_frames[static_cast<std::size_t>(picture)];
    }

    // Spin edit `output` (1..4) took `value`.
    void setExtraOutput(std::int32_t output, std::int32_t value);
    // The once-a-second result poll.
    void pollResult();
    // Stops the request (the close handler); the inputs stay programmed.
    void stop();

    const SwitcherTestPlan& plan() const { return m_plan; }

private:
    CaptureDriver& m_driver;
    CaptureShared& m_shared;
    SwitcherTestPlan m_plan;
    bool m_started = false;
    std::array<std::int32_t, SwitcherPictureMax> m_frames{};
    FrameDescription m_description{};
    DrvResultBlock m_result{};
    std::vector<std::uint8_t> m_scratch;
};

}  // namespace vesk::testtool
