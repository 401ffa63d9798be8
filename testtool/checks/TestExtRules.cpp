/*
 * Turns console key codes into camera choices for an extended switcher test and runs the matching
 * capture on the driver. ConsoleState holds only numbers: key() decodes a code, updates the typed
 * digits or the current camera, and returns a ConsoleEffect for its caller to carry out.
 * ConsoleTestRun does the driver work: start() programs the board, requests the pictures and puts
 * camera 1 on the outputs, after which the poll methods read keys and frames. Its board marks live
 * in the shared InputCaptureState, which stop() consults to decide what must be switched off.
 */
#include "testtool/checks/TestExtRules.h"

#include <algorithm>

namespace vesk::testtool {

namespace {

constexpr std::int32_t PictureWidth = 120;
constexpr std::int32_t PictureHeight = 256;
constexpr std::uint8_t LiveFrameParam = 5;
constexpr std::int32_t ConsoleMode = 5;

}  // namespace

// A negative count is treated as zero. With no cameras the selections become -1 and the current
// cameras 0, otherwise 0 and 1, so the 0-based and 1-based arrays stay one apart.
void ConsoleState::show(std::int32_t cameras) {
    m_cameras = std::max(cameras, 0);
    const bool any = m_cameras > 0;
    m_sel.fill(any ? 0 : -1);
    m_cur.fill(any ? 1 : 0);
    m_number = {};
}

// The code splits into two nibbles: 0x1D gives field 1, so output 2, and key 13, a step to the
// previous camera.
std::optional<ConsoleEffect> ConsoleState::key(std::int32_t code) {
    const std::int32_t field = (code >> 4) & 0x0F;
    if (field > 2)
        return std::nullopt;
    std::int32_t k = code & 0x0F;
    if (k == 15)
        k = 0;
    const std::int32_t output = field + 1;
    auto& number = m_number[static_cast<std::size_t>(field)];
    ConsoleEffect effect;
    effect.output = output;

    if (k <= 9) {
        // Only the last digit survives the next key, so typing 1, 2, 3 gives 1, 12, 23 and the
        // number never passes 99.
        number = number ? (*number % 10) * 10 + k : k;
        effect.numberChanged = true;
        return effect;
    }
    switch (k) {
        case 10:
            // With 4 cameras a typed 7 changes no camera, yet the field is still emptied below.
            // Unlike keys 13 and 14, a confirmed number leaves switchCamera empty and reports only
            // spinValue.
            if (number && *number >= 1 && *number <= m_cameras) {
                effect.spinValue = *number;
                spinChanged(output, *number);
            }
            number.reset();
            effect.numberChanged = true;
            return effect;
        case 12:
            effect.picture = ConsolePicture::Key12;
            return effect;
        case 13:
        case 14: {
            const bool next = k == 14;
            effect.picture = next ? ConsolePicture::Next : ConsolePicture::Previous;
            if (m_cameras < 1)
                return effect;
            const std::int32_t cur = m_cur[static_cast<std::size_t>(output)];
            std::int32_t camera = 0;
            if (next)
                camera = cur >= m_cameras ? 1 : cur + 1;
            else
                camera = cur < 2 ? m_cameras : cur - 1;
            // spinChanged() stores values without checking them against the camera count, so the
            // step can start outside the range: from 9 with 4 cameras, previous gives 8, which is
            // cut to 4.
            camera = std::clamp(camera, 1, m_cameras);
            effect.spinValue = camera;
            effect.switchCamera = camera;
            spinChanged(output, camera);
            return effect;
        }
        default:  // 11
            return effect;
    }
}

// Both arrays are updated even when nothing is returned: value 0 leaves selection -1 and current
// camera 0. Image 0 is recorded but never yields a camera to switch.
std::optional<std::int32_t> ConsoleState::spinChanged(std::int32_t j, std::int32_t value) {
    if (j < 0 || j >= ConsoleImages)
        return std::nullopt;
    m_sel[static_cast<std::size_t>(j)] = value - 1;
    m_cur[static_cast<std::size_t>(j)] = value;
    if (j == 0 || value <= 0)
        return std::nullopt;
    return value;
}

std::string ConsoleState::numberText(std::int32_t output) const {
    if (output < 1 || output > 3)
        return {};
    const auto& number = m_number[static_cast<std::size_t>(output - 1)];
    return number ? std::to_string(*number) : std::string();
}

ConsoleTestRun::ConsoleTestRun(CaptureDriver& driver, CaptureShared& shared, Clock& clock)
    : m_driver(driver), m_shared(shared), m_clock(clock) {}

// The board is stored before it is checked, which is why the other methods test validBoard()
// again. Clearing both times lets the first console poll through at once and drops a pending
// picture fallback.
bool ConsoleTestRun::start(std::int32_t board, std::int32_t port, std::int32_t cameras) {
    m_board = board;
    m_started = false;
    m_lastPoll.reset();
    m_keyTime.reset();
    if (!validBoard(board))
        return false;
    const auto b = static_cast<std::size_t>(board);
    InputCaptureState& inputs = m_shared.inputs;
    m_count = std::clamp(cameras, 0, ConsoleRequestMax);
    inputs.requestCount[b] = m_count;
    if (m_driver.DDLLDigInit(board, ConsoleMode, port, 0, 0, 0) != 0) {
        inputs.initialised[b] = 0;
        return false;
    }
    inputs.initialised[b] = 1;
    for (std::int32_t c = 0; c < m_count; ++c) {
        // Tag and video input are both the 0-based camera index, so pollFrame() can recognise its
        // own frames by comparing the tag with m_count.
        CaptureRequest r = videoRequest(c, c, PictureWidth, PictureHeight, PixelFormat::Yuyv,
                                        StandardLevels, LiveFrameParam);
        r.syncMark = 1;
        m_requests[static_cast<std::size_t>(c)] = r;
    }
    m_driver.DDLLDigReq(board, m_count, m_requests);
    inputs.running[b] = 1;
    inputs.started[b] = 1;
    m_started = true;
    if (cameras >= 1)
        for (std::int32_t o = 1; o <= 3; ++o)
            switchOutput(1, o);
    return true;
}

std::optional<std::int32_t> ConsoleTestRun::pollConsole() {
    const Clock::TimePoint now = m_clock.now();
    // The gap must be exceeded, not just reached: a call exactly 10 ms after the last poll is
    // still skipped.
    if (m_lastPoll && now - *m_lastPoll <= PollGap)
        return std::nullopt;
    m_lastPoll = now;
    if (!validBoard(m_board))
        return std::nullopt;
    const std::int32_t code = m_driver.DDLLBtMessage(m_board, 0, 0);
    if (code <= 0)
        return std::nullopt;
    return code;
}

bool ConsoleTestRun::pictureFallbackDue() {
    if (!m_keyTime || m_clock.now() - *m_keyTime <= PictureHold)
        return false;
    // Clearing the time makes the fallback fire once per keyShown(); a further key before the hold
    // has passed restarts the wait.
    m_keyTime.reset();
    return true;
}

// Output must be 1..3: camera 1 with output 0 would be the very call pollConsole() uses to read a
// key.
void ConsoleTestRun::switchOutput(std::int32_t camera, std::int32_t output) {
    if (validBoard(m_board) && camera >= 1)
        m_driver.DDLLBtMessage(m_board, camera - 1, output);
}

std::optional<FrameCheck> ConsoleTestRun::pollFrame() {
    if (!validBoard(m_board) ||
        !m_driver.DDLLGetVideoOut(m_board, m_description, m_shared.frameBuffer.bytes()))
        return std::nullopt;
    if (m_description.tag < 0 || m_description.tag >= m_count)
        return FrameCheck{std::nullopt, foreignTagText(m_description.tag)};
    return checkFrame(m_description, m_shared.frameBuffer.bytes(), PixelFormat::Yuyv);
}

void ConsoleTestRun::stop() {
    if (!validBoard(m_board))
        return;
    const auto b = static_cast<std::size_t>(m_board);
    InputCaptureState& inputs = m_shared.inputs;
    // The request is ended before the board is set to mode 0, and only if this run started it.
    if (m_started && inputs.running[b] != 0)
        m_driver.DDLLDigReq(m_board, 0, m_requests);
    if (inputs.initialised[b] != 0)
        m_driver.DDLLDigInit(m_board, 0, 0, inputs.offArgument[b], 0, 0);
    m_started = false;
}

}  // namespace vesk::testtool
