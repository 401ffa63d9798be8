/*
 * Plans and runs the test of a board input that sits behind a switcher. planSwitcherTest() works
 * purely on the configuration and produces a SwitcherTestPlan: the DDLLDigInit calls in order, the
 * picture requests and the camera counts. SwitcherTestRun keeps a copy of that plan, and start()
 * carries it out; poll(), setExtraOutput(), pollResult() and stop() then all take their board and
 * limits from the copy. The request tag links the two halves, as it is both the index in the
 * request block and the index of the frame counter.
 */
#include "testtool/checks/VESKRules.h"

#include "testtool/checks/ColourConversion.h"

#include <algorithm>

namespace vesk::testtool {

namespace {

constexpr std::int32_t PictureWidth = 120;
constexpr std::int32_t PictureHeight = 256;
constexpr std::uint8_t LiveFrameParam = 5;

// Requests for the channel-table entries of input `inputNumber` (1-based), in table order,
// at most `limit` of them.
std::int32_t buildRequests(const TEquipConfig& config, std::int32_t inputNumber, std::int32_t limit,
                           RequestBlock<SwitcherPictureMax>& block) {
    // The clamp keeps the writes inside the block, whatever camera count the configuration holds;
    // a limit of 0 leaves the loop at the first entry.
    limit = std::clamp(limit, 0, SwitcherPictureMax);
    std::int32_t count = 0;
    for (const ChannelEntry& entry : config.Channels) {
        if (count == limit)
            break;
        if (entry[0] != inputNumber)
            continue;
        // The index counts matching entries, not table rows: if rows 3 and 7 belong to the input,
        // they become requests 0 and 1.
        block[static_cast<std::size_t>(count)] =
            videoRequest(count, entry[2], PictureWidth, PictureHeight, PixelFormat::Yuyv,
                         StandardLevels, LiveFrameParam);
        ++count;
    }
    return count;
}

// The board is used as an index unchecked, so callers must pass a valid 0-based one.
std::int32_t camerasOf(const TEquipConfig& config, std::int32_t board) {
    return config.Cameras[static_cast<std::size_t>(board)];
}

}  // namespace

// Keep this list in step with mainInputMode(): a mode added only here would program the main input
// with mode 0.
bool furtherOutputMode(std::int32_t mode) {
    return mode == 8 || mode == 9 || mode == 12 || mode == 19;
}

std::int32_t mainInputMode(std::int32_t furtherMode) {
    switch (furtherMode) {
        case 19:
            return 17;
        case 9:
            return 7;
        case 12:
            return 11;
        case 8:
            return 6;
        default:
            return 0;
    }
}

// TestInput and TestSwitcher count from 1 and everything in the plan from 0, so a parameter of 0
// becomes -1 and is turned away.
std::optional<SwitcherTestPlan> planSwitcherTest(const TEquipConfig& config,
                                                 const TestParams& params) {
    const std::int32_t board = params.TestInput - 1;
    const std::int32_t s = params.TestSwitcher - 1;
    if (!validBoard(board) || s < 0 || s >= SwitcherCount)
        return std::nullopt;
    const SwitcherEntry& sw = config.Kms[static_cast<std::size_t>(s)];
    const std::optional<LinkEnd> end = decodeLink(config.Bls[static_cast<std::size_t>(board)].link);

    SwitcherTestPlan plan;
    plan.board = board;
    plan.switcherIndex = s;
    plan.port = sw.port;
    // An input without a decodable link gets -1 here, which the further-output branch raises to 0
    // before packing it.
    plan.outputIndex = end ? end->output - 1 : -1;
    plan.mode = params.CaptureMode[0];
    plan.cameras = camerasOf(config, board);
    const std::int32_t kind = switcherKind(sw.type);
    plan.extraOutputs = (kind == 8 || kind == 9) && (plan.mode == 7 || plan.mode == 17);

    if (furtherOutputMode(plan.mode)) {
        const std::optional<int> main = outputInput(sw.out1);
        if (!main) {
            // The plan is still returned, with no programming and no requests, so that the caller
            // can show its other values; start() refuses it.
            plan.programmable = false;
            return plan;
        }
        // The pictures and their limit come from the main input, while plan.cameras keeps the
        // tested input's own count.
        plan.requestCount =
            buildRequests(config, *main + 1, camerasOf(config, *main), plan.requests);
        // Packs the output index into bits 8..15 and the main input into bits 0..7: output index 2
        // with main input 5 gives 0x205, or 517.
        const std::int32_t p = (std::max(plan.outputIndex, 0) & 0xFF) << 8 | (*main & 0xFF);
        plan.programming = {{*main, mainInputMode(plan.mode), sw.port}, {board, plan.mode, p}};
        plan.resultBoard = *main;
        return plan;
    }
    plan.requestCount = buildRequests(config, board + 1, plan.cameras, plan.requests);
    plan.programming = {{board, plan.mode, sw.port}};
    return plan;
}

std::optional<SwitcherCommand> extraOutputCommand(std::int32_t output, std::int32_t value,
                                                  std::int32_t cameras) {
    // A value above the camera count is lowered rather than refused: output 2, value 7 and 4
    // cameras give camera 3 and data 1, both 0-based. Without cameras the minimum falls below 1
    // and there is no command.
    const std::int32_t camera = std::min(value, cameras);
    if (camera < 1 || output < 1 || output > ExtraOutputCount)
        return std::nullopt;
    return SwitcherCommand{camera - 1, output - 1};
}

FrameCheck switcherFrame(const FrameDescription& description, std::span<const std::uint8_t> buffer,
                         std::int32_t boardKind, std::vector<std::uint8_t>& scratch) {
    if (boardKind == KindTw)
        return gatherTwPages(description, buffer, PixelFormat::Yuyv, scratch);
    return checkFrame(description, buffer, PixelFormat::Yuyv);
}

SwitcherTestRun::SwitcherTestRun(CaptureDriver& driver, CaptureShared& shared)
    : m_driver(driver), m_shared(shared) {}

// The plan is copied first, even if it then turns out not to be programmable, and the frame
// counters restart from zero.
bool SwitcherTestRun::start(const SwitcherTestPlan& plan) {
    m_plan = plan;
    m_frames = {};
    m_started = false;
    InputCaptureState& inputs = m_shared.inputs;
    if (!plan.programmable)
        return false;
    inputs.requestCount[static_cast<std::size_t>(plan.board)] = plan.requestCount;
    for (const DigInitCall& call : plan.programming) {
        const auto b = static_cast<std::size_t>(call.board);
        // The calls are made in plan order. If a later one fails, boards programmed before it keep
        // their initialised mark and only the failing board's mark is cleared.
        if (m_driver.DDLLDigInit(call.board, call.mode, call.p3, 0, 0, 0) != 0) {
            inputs.initialised[b] = 0;
            return false;
        }
        inputs.initialised[b] = 1;
    }
    const auto b = static_cast<std::size_t>(plan.board);
    m_driver.DDLLDigReq(plan.board, plan.requestCount, m_plan.requests);
    inputs.running[b] = 1;
    inputs.started[b] = 1;
    m_started = true;
    // Puts 0-based camera 0 on each extra output, the same as a spin value of 1.
    if (plan.extraOutputs && plan.cameras >= 1)
        for (std::int32_t o = 0; o < ExtraOutputCount; ++o)
            m_driver.DDLLBtMessage(plan.board, 0, o);
    return true;
}

std::optional<SwitcherTestRun::Frame> SwitcherTestRun::poll(std::int32_t boardKind) {
    if (!m_driver.DDLLGetVideoOut(m_plan.board, m_description, m_shared.frameBuffer.bytes()))
        return std::nullopt;
    const std::int32_t tag = m_description.tag;
    // This test also guards the m_frames index below, as the tag comes from the driver.
    if (tag < 0 || tag >= m_plan.requestCount)
        return Frame{-1, {std::nullopt, foreignTagText(tag)}};
    // Counted before the check, so a frame that fails it still counts as received.
    ++m_frames[static_cast<std::size_t>(tag)];
    return Frame{tag,
                 switcherFrame(m_description, m_shared.frameBuffer.bytes(), boardKind, m_scratch)};
}

void SwitcherTestRun::setExtraOutput(std::int32_t output, std::int32_t value) {
    if (const std::optional<SwitcherCommand> c = extraOutputCommand(output, value, m_plan.cameras))
        m_driver.DDLLBtMessage(m_plan.board, c->value, c->data);
}

void SwitcherTestRun::pollResult() {
    m_driver.DDLLGetResult(m_plan.resultBoard, m_result);
}

void SwitcherTestRun::stop() {
    // A test whose programming failed started nothing and stops nothing.
    if (m_started && m_shared.inputs.running[static_cast<std::size_t>(m_plan.board)] != 0)
        m_driver.DDLLDigReq(m_plan.board, 0, m_plan.requests);
    m_started = false;
}

}  // namespace vesk::testtool
