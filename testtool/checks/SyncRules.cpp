/*
 * Measures how evenly the cameras of one capture input are timed. planSync() turns the
 * configuration and the chosen test into a block of capture requests, and CameraSyncRun::start()
 * programs the board with it. poll() then takes one frame at a time and hands its tag and phase to
 * SyncMeasure, which stores a wrapped difference that the colour and text helpers turn into what
 * is displayed. The running and initialised marks live in CaptureShared, so stop() works from
 * those marks and not from state of its own.
 */
#include "testtool/checks/SyncRules.h"

#include "testtool/checks/FrameCheck.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::testtool {

namespace {

constexpr std::int32_t SyncWidth = 120;
constexpr std::int32_t SyncHeight = 90;
constexpr std::uint8_t LiveFrameParam = 5;

CaptureRequest syncRequest(std::int32_t tag, std::int32_t chipInput) {
    CaptureRequest r = videoRequest(tag, chipInput, SyncWidth, SyncHeight, PixelFormat::Yuyv,
                                    StandardLevels, LiveFrameParam);
    r.syncMark = 1;
    return r;
}

}  // namespace

std::int32_t wrapPhase(std::int64_t difference) {
    // Into -156..157: the same as adding or taking 312 until it lies there.
    std::int64_t d = difference % PhaseCycle;
    // The remainder keeps the sign of the dividend, so d lies in -311..311 here and one correction
    // is enough: 300 becomes -12 and -200 becomes 112, while the ends 157 and -156 stay.
    if (d > 157)
        d -= PhaseCycle;
    else if (d < -156)
        d += PhaseCycle;
    return static_cast<std::int32_t>(d);
}

SyncColour syncColour(std::int32_t difference) {
    if (difference == 0)
        return SyncColour::Lime;
    return std::abs(difference) <= PhaseTolerance ? SyncColour::Yellow : SyncColour::Red;
}

std::string syncValueText(std::int32_t difference) {
    return difference == 0 ? std::string() : std::to_string(difference);
}

std::string syncCameraLabel(std::int32_t index, std::int32_t cameraOffset) {
    // The sum is made in 64 bits so that a large offset cannot overflow. Index 0 with offset 16
    // gives "1 (17)".
    return std::to_string(index + 1) + " (" +
           std::to_string(std::int64_t{cameraOffset} + index + 1) + ")";
}

std::int32_t syncFormWidth(std::int32_t cameras) {
    // 96 cameras still get 96 / 32 + 1 = 4 columns (464 wide); 128 get 5 (576 wide).
    const std::int32_t columns = cameras > 95 ? cameras / 32 + 1 : 4;
    return columns * 112 + 16;
}

std::optional<SyncPlan> planSync(const TEquipConfig& config, const TestParams& params) {
    const std::int32_t board = params.TestInput - 1;
    if (!validBoard(board))
        return std::nullopt;
    SyncPlan plan;
    plan.board = board;
    plan.mode = params.CaptureMode[0];
    plan.switcher = params.TestSwitcher;
    // The clamp keeps both request loops below inside the fixed block, whatever count the
    // configuration holds.
    plan.cameras = std::clamp(config.Cameras[static_cast<std::size_t>(board)], 0, SyncCameraMax);

    if (plan.mode == 2 || plan.mode == 3) {
        for (std::int32_t j = 0; j < plan.cameras; ++j)
            plan.requests[static_cast<std::size_t>(j)] = syncRequest(j, j);
        plan.requestCount = plan.cameras;
        return plan;
    }
    // Entries name their input from 1, so they are compared with TestInput and not with board. If
    // the table has fewer entries for this input than its camera count, requestCount ends below
    // cameras.
    for (const ChannelEntry& entry : config.Channels) {
        if (plan.requestCount == plan.cameras)
            break;
        if (entry[0] != params.TestInput)
            continue;
        plan.requests[static_cast<std::size_t>(plan.requestCount++)] =
            syncRequest(entry[2], entry[2]);
    }
    return plan;
}

void SyncMeasure::reset(std::span<const CaptureRequest> requests) {
    m_reference = -1;
    m_difference = {};
    m_tags = {};
    m_count = static_cast<std::int32_t>(std::min<std::size_t>(requests.size(), SyncCameraMax));
    for (std::int32_t i = 0; i < m_count; ++i)
        m_tags[static_cast<std::size_t>(i)] = requests[static_cast<std::size_t>(i)].tag;
}

// The search stops at m_count, because the unused slots hold 0 and would otherwise match a frame
// with tag 0. When two requests share a tag, the first one gets the frames.
std::optional<std::int32_t> SyncMeasure::indexOf(std::int32_t tag) const {
    const auto end = m_tags.begin() + m_count;
    const auto it = std::find(m_tags.begin(), end, tag);
    if (it == end)
        return std::nullopt;
    return static_cast<std::int32_t>(it - m_tags.begin());
}

bool SyncMeasure::frame(std::int32_t tag, std::int32_t phase) {
    const std::optional<std::int32_t> index = indexOf(tag);
    if (!index)
        return false;
    // A new reference leaves the stored differences alone; each is brought up to date by its own
    // camera's next frame.
    if (*index == 0) {
        m_reference = phase;
        return true;
    }
    // With reference 10, phase 300 differs by 290 and is stored as -22. The result is true for a
    // matched frame even if the value comes out the same.
    m_difference[static_cast<std::size_t>(*index)] =
        wrapPhase(std::int64_t{phase} - std::int64_t{m_reference});
    return true;
}

CameraSyncRun::CameraSyncRun(CaptureDriver& driver, CaptureShared& shared)
    : m_driver(driver), m_shared(shared) {}

// The board indexes the shared arrays unchecked, so the plan has to come from planSync(), which
// refuses an invalid one.
bool CameraSyncRun::start(const SyncPlan& plan) {
    m_plan = plan;
    m_refusal.clear();
    m_measure.reset(std::span(m_plan.requests).first(static_cast<std::size_t>(plan.requestCount)));
    const auto b = static_cast<std::size_t>(plan.board);
    InputCaptureState& inputs = m_shared.inputs;
    inputs.requestCount[b] = plan.requestCount;
    if (m_driver.DDLLDigInit(plan.board, plan.mode, plan.switcher, 4, 1, 0) != 0) {
        inputs.initialised[b] = 0;
        return false;
    }
    inputs.initialised[b] = 1;
    m_driver.DDLLDigReq(plan.board, plan.requestCount, m_plan.requests);
    inputs.running[b] = 1;
    return true;
}

bool CameraSyncRun::poll() {
    if (!validBoard(m_plan.board) ||
        m_shared.inputs.running[static_cast<std::size_t>(m_plan.board)] == 0)
        return false;
    if (!m_driver.DDLLGetVideoOut(m_plan.board, m_description, m_shared.frameBuffer.bytes()))
        return false;
    if (m_description.board != m_plan.board)
        return false;
    // The tag is tested before measuring so that the reason can be kept; the text stays until
    // another foreign tag replaces it or start() clears it.
    if (!m_measure.hasTag(m_description.tag)) {
        m_refusal = foreignTagText(m_description.tag);
        return false;
    }
    return m_measure.frame(m_description.tag, m_description.phase);
}

void CameraSyncRun::stop() {
    if (!validBoard(m_plan.board))
        return;
    const auto b = static_cast<std::size_t>(m_plan.board);
    InputCaptureState& inputs = m_shared.inputs;
    // The request is ended with a count of 0 before the input is switched off. After a failed
    // start() the initialised mark is 0, which skips the switch-off call.
    if (inputs.running[b] != 0) {
        m_driver.DDLLDigReq(m_plan.board, 0, m_plan.requests);
        inputs.running[b] = 0;
    }
    if (inputs.initialised[b] != 0)
        m_driver.DDLLDigInit(m_plan.board, 0, 0, inputs.offArgument[b], 0, 0);
}

}  // namespace vesk::testtool
