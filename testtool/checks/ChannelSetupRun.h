// The channel set-up against the capture driver, without widgets: programs the switcher's
// inputs, measures one channel per step and keeps the coefficients and channel marks until
// they are reset.
//
// A step requests the channel's picture on every input the switcher's outputs feed, lets the
// inputs settle for a second, collects up to four frames of the channel per output for at
// most two seconds, matches the outputs' frames in time and turns their brightness into
// coefficients (ChannelSetup.h). Every frame is checked against the frame buffer before it
// is read; a refused frame is left out and its reason kept for the user.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/checks/CaptureRequests.h"
#include "testtool/checks/ChannelSetup.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

class ChannelSetupRun {
public:
    // The settling time and the longest collection of a step.
    static constexpr std::chrono::milliseconds WarmUp{1000};
    static constexpr std::chrono::milliseconds Collection{2000};

    ChannelSetupRun(CaptureDriver& driver, CaptureShared& shared, Clock& clock);

    // Takes the plan and the levels of the requests; coefficients and marks are reset.
    void begin(const SetupPlan& plan, PictureLevels levels);
    const SetupPlan& plan() const { return m_plan; }

    // Programs the main input with the first-output mode, then each linked further output's
    // input; each success sets its initialised mark. Stops at the first failure and returns
    // the board index that failed.
    std::optional<std::int32_t> programInputs();

    // All coefficients neutral, no channel marked.
    void reset();

    struct Step {
        std::int32_t result = 0;  // 0 measured, 1 outputs without video, 2 no time match
        std::string status;
        std::string frameError;  // why a frame was refused, when one was
    };
    // Measures channel `cursor` (0..channelCount - 1).
    Step start(std::int32_t cursor);

    // The frame of an output matched by the last successful step; null when it has none.
    const StoredFrame* matchedFrame(std::int32_t output) const;

    const CoeffGrid& coeffs() const { return m_coeffs; }
    bool marked(std::int32_t channel) const { return m_marks[static_cast<std::size_t>(channel)]; }

    // Switches off every input whose initialised mark is set (at close).
    void switchOff();

private:
    void poll(std::int32_t output, std::int32_t cursor, std::string& frameError);

    CaptureDriver& m_driver;
    CaptureShared& m_shared;
    Clock& m_clock;
    SetupPlan m_plan;
    PictureLevels m_levels;
    RequestBlock<1> m_block{};
    CoeffGrid m_coeffs = neutralCoeffs();
    std::array<bool, SetupChannelMax> m_marks{};
    std::array<std::array<StoredFrame, 4>, SetupOutputs> m_frames;
    std::array<std::int32_t, SetupOutputs> m_counts{};
    std::array<bool, SetupOutputs> m_noFrame{};
    std::optional<std::array<std::int32_t, SetupOutputs>> m_match;
    FrameDescription m_description{};
};

}  // namespace vesk::testtool
