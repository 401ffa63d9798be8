/*
 * Runs the channel set-up on the capture driver, one blocking step per channel. begin must supply
 * the plan before programInputs sets up the boards, and start can then measure channels in any
 * order. Within a step, poll moves accepted frames from the shared frame buffer into per-output
 * slots, and the time match over these slots decides which frames feed the coefficients. The
 * initialised marks and off arguments live in the shared state, where switchOff finds them again.
 */
#include "testtool/checks/ChannelSetupRun.h"

#include "testtool/checks/FrameCheck.h"

namespace vesk::testtool {

namespace {

// The off argument the video test form passes for the inputs it programmed.
constexpr std::int32_t VideoTestOffArgument = 8;

}  // namespace

ChannelSetupRun::ChannelSetupRun(CaptureDriver& driver, CaptureShared& shared, Clock& clock)
    : m_driver(driver), m_shared(shared), m_clock(clock) {}

void ChannelSetupRun::begin(const SetupPlan& plan, PictureLevels levels) {
    m_plan = plan;
    m_levels = levels;
    reset();
}

std::optional<std::int32_t> ChannelSetupRun::programInputs() {
    InputCaptureState& inputs = m_shared.inputs;
    // Output 0 comes first, so the main input is programmed before the further ones.
    for (std::int32_t o = 0; o < m_plan.outputsLookedAt; ++o) {
        if (!m_plan.linked(o))
            continue;
        const std::int32_t board = m_plan.boards[static_cast<std::size_t>(o)];
        const auto b = static_cast<std::size_t>(board);
        // The third argument differs: the main input gets the switcher's port, a further one the
        // packed output digit and main board.
        const std::int32_t result =
            o == 0
                ? m_driver.DDLLDigInit(board, m_plan.firstMode, m_plan.port, 0, 0, 0)
                : m_driver.DDLLDigInit(board, m_plan.furtherMode,
                                       m_plan.furtherParam[static_cast<std::size_t>(o)], 0, 0, 0);
        if (result != 0) {
            // Inputs programmed before the failure keep their marks, so switchOff still reaches
            // them.
            inputs.initialised[b] = 0;
            return board;
        }
        inputs.initialised[b] = 1;
        inputs.offArgument[b] = VideoTestOffArgument;
    }
    return std::nullopt;
}

void ChannelSetupRun::reset() {
    m_coeffs = neutralCoeffs();
    m_marks = {};
    // Without a match matchedFrame returns null, so frames of the earlier set-up are no longer
    // handed out.
    m_match.reset();
}

ChannelSetupRun::Step ChannelSetupRun::start(std::int32_t cursor) {
    Step step;
    // Cleared first, so that a step that fails leaves no match from the step before.
    m_match.reset();
    const std::int32_t looked = m_plan.outputsLookedAt;
    const auto channel = static_cast<std::size_t>(cursor);
    // A plan without a main input and a cursor outside the tables are both reported as output 1
    // having no video.
    if (!m_plan.linked(0) || cursor < 0 || cursor >= SetupChannelMax) {
        step.result = 1;
        step.status = noSignalStatus({true, false, false, false}, looked);
        return step;
    }

    // The cursor doubles as the request's tag, by which poll later tells this channel's frames
    // from others.
    m_block[0] = videoRequest(cursor, m_plan.cameraList[channel], SetupFrameWidth, SetupFrameHeight,
                              PixelFormat::Luma, m_levels, 0);
    for (std::int32_t o = 0; o < looked; ++o) {
        if (m_plan.linked(o))
            m_driver.DDLLDigReq(m_plan.boards[static_cast<std::size_t>(o)], 1, m_block);
    }

    // Let the inputs settle: what comes during the first second is dropped.
    const auto warmUpEnd = m_clock.now() + WarmUp;
    while (m_clock.now() < warmUpEnd) {
        bool any = false;
        for (std::int32_t o = 0; o < looked; ++o) {
            // The driver call stands left of the ||, so it runs for each linked input even when an
            // earlier one already delivered a frame.
            if (m_plan.linked(o))
                any = m_driver.DDLLGetVideoOut(m_plan.boards[static_cast<std::size_t>(o)],
                                               m_description, m_shared.frameBuffer.bytes()) ||
                      any;
        }
        if (!any)
            m_clock.sleepFor(std::chrono::milliseconds(1));
    }

    m_counts = {};
    // Each linked output starts as missing, and poll clears the flag with its first accepted
    // frame. Unlinked outputs are never reported.
    for (std::int32_t o = 0; o < SetupOutputs; ++o)
        m_noFrame[static_cast<std::size_t>(o)] = o < looked && m_plan.linked(o);

    const auto collectionEnd = m_clock.now() + Collection;
    while (m_clock.now() < collectionEnd) {
        bool wanted = false;
        const auto before = m_counts;
        for (std::int32_t o = 0; o < looked; ++o) {
            // Four frames are enough for an output; once all linked outputs have them, the loop
            // ends before its time is up.
            if (!m_plan.linked(o) || m_counts[static_cast<std::size_t>(o)] >= 4)
                continue;
            wanted = true;
            poll(o, cursor, step.frameError);
        }
        if (!wanted)
            break;
        // Unchanged counts mean that no frame was accepted in this round, so the loop pauses
        // instead of spinning.
        if (m_counts == before)
            m_clock.sleepFor(std::chrono::milliseconds(1));
    }

    bool missing = false;
    for (std::int32_t o = 0; o < looked; ++o)
        missing = missing || m_noFrame[static_cast<std::size_t>(o)];
    if (missing) {
        step.result = 1;
        step.status = noSignalStatus(m_noFrame, looked);
        return step;
    }

    bool complete = true;
    std::array<bool, SetupOutputs> linked{};
    std::array<std::array<double, 4>, SetupOutputs> times{};
    for (std::int32_t o = 0; o < looked; ++o) {
        const auto i = static_cast<std::size_t>(o);
        linked[i] = m_plan.linked(o);
        // matchFrames compares four times per output. With fewer new frames the remaining slots
        // would still hold times of an earlier step, so the step asks for a repeat instead.
        if (linked[i] && m_counts[i] < 4)
            complete = false;
        for (std::size_t k = 0; k < 4; ++k)
            times[i][k] = m_frames[i][k].timeMs;
    }
    if (complete)
        m_match = matchFrames(times, linked, looked);
    if (!m_match) {
        step.result = 2;
        step.status = repeatStatus(cursor);
        return step;
    }

    m_marks[channel] = true;
    std::array<const StoredFrame*, SetupOutputs> frames{};
    for (std::int32_t o = 0; o < looked; ++o)
        frames[static_cast<std::size_t>(o)] = matchedFrame(o);
    const CoeffResult coeff = calculateCoeff(frames, looked);
    // Outputs without a value keep the byte they had, which is neutral after a reset.
    for (std::size_t o = 0; o < SetupOutputs; ++o)
        if (coeff.coeff[o])
            m_coeffs[o][channel] = *coeff.coeff[o];
    step.result = 0;
    step.status = coeff.status;
    return step;
}

void ChannelSetupRun::poll(std::int32_t output, std::int32_t cursor, std::string& frameError) {
    const auto o = static_cast<std::size_t>(output);
    const std::span<std::uint8_t> buffer = m_shared.frameBuffer.bytes();
    // Each call reuses the same description and shared buffer, so a frame has to be copied out
    // before the next one is fetched.
    if (!m_driver.DDLLGetVideoOut(m_plan.boards[o], m_description, buffer))
        return;
    // The measurement asks for one channel, tagged with the cursor: a frame of any other tag
    // is no picture of that channel.
    if (m_description.tag != cursor) {
        frameError = foreignTagText(m_description.tag);
        return;
    }
    // A frame without signal is dropped silently and does not count; if no other arrives, the
    // output is reported as missing.
    if (m_description.noSignal != 0)
        return;
    const FrameCheck check = checkFrame(m_description, buffer, PixelFormat::Luma);
    if (!check.frame) {
        frameError = check.error;
        return;
    }
    storeFrame(*check.frame, m_frames[o][static_cast<std::size_t>(m_counts[o])]);
    m_noFrame[o] = false;
    ++m_counts[o];
}

const StoredFrame* ChannelSetupRun::matchedFrame(std::int32_t output) const {
    if (!m_match || output < 0 || output >= m_plan.outputsLookedAt || !m_plan.linked(output))
        return nullptr;
    const auto o = static_cast<std::size_t>(output);
    // The pointer refers to this object's own slots, whose contents a later step overwrites.
    return &m_frames[o][static_cast<std::size_t>((*m_match)[o])];
}

void ChannelSetupRun::switchOff() {
    InputCaptureState& inputs = m_shared.inputs;
    // The shared marks decide here, not the plan, so this also works after programInputs stopped
    // halfway.
    for (std::int32_t i = 0; i < InputCountMax; ++i) {
        const auto b = static_cast<std::size_t>(i);
        if (inputs.initialised[b] != 0)
            m_driver.DDLLDigInit(i, 0, 0, inputs.offArgument[b], 0, 0);
    }
}

}  // namespace vesk::testtool
