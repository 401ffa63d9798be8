/*
 * Plays a capture board from a scenario, turning camera specs into rendered frames. open() loads
 * the scenario and builds one InputState beside each InputSpec, digInit() programs an input,
 * digReq() gives it sub-requests, and getVideoOut() hands out their frames when polled, with
 * deliver() painting the picture and filling its description. An input yields frames only while it
 * is programmed and has requests, and those two calls may come in either order. Each public call
 * takes m_mutex, directly or through watchdog(), and runs openLog() first, so the log can move to
 * another file between calls.
 */
#include "drivers/capture-sim/SimulatedDriver.h"

#include "drivers/capture-sim/TestPattern.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vesk::capturesim {

namespace {

using drivers::FrameBufferSize;
using drivers::TwLineStride;
using drivers::TwPageCount;
using drivers::TwPageSize;

// The pages of a TW frame lie behind the frame itself, in reverse order, so that a reader
// must follow the offsets.
constexpr std::size_t TwPagesAt = 4 * 1024 * 1024;
// The last page must still end inside the caller's buffer, because deliver() writes there without
// a further check.
static_assert(TwPagesAt + TwPageCount * TwPageSize <= FrameBufferSize);

// Bounds each side before the byte size is computed; the product is then tested against
// FrameBufferSize as well.
constexpr int MaxFrameSide = 4096;

// A PAL frame: the spacing of counted frame times.
constexpr std::chrono::milliseconds CountedFramePeriod{40};

// Modes that show another input's cameras: digInit() takes that input from the low byte of p3.
bool furtherOutputMode(std::int32_t mode) {
    return mode == 8 || mode == 9 || mode == 12 || mode == 19;
}

// Modes that refresh the probe answer getStatus() reports; other modes leave the last answer
// standing.
bool probeMode(std::int32_t mode) {
    return mode == 2 || mode == 7 || mode == 11 || mode == 17;
}

// The int{} conversions make byte-wide fields print as numbers instead of characters.
std::string describe(const CaptureRequest& r) {
    std::ostringstream s;
    s << "{tag=" << r.tag << " chip=" << r.chipInput << ' ' << r.width << 'x' << r.height
      << " colour=" << int{r.colour} << " multi=" << int{r.multiPart}
      << " part=" << int{r.partNumber} << " sync=" << int{r.syncMark} << " ip=" << int{r.ipParam}
      << " levels=" << r.contrast << '/' << r.saturationU << '/' << r.saturationV << '/'
      << int{r.brightness} << " param=" << int{r.frameParam} << '}';
    return s.str();
}

// Joins the name and the arguments with single spaces: line("DDLLInit", 3, "-> 0") gives "DDLLInit
// 3 -> 0".
template <class... Args>
std::string line(const char* name, Args... args) {
    std::ostringstream s;
    s << name;
    ((s << ' ' << args), ...);
    return s.str();
}

// An unset variable gives an empty path, which open() takes as the cue for the default scenario.
std::filesystem::path fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

SimulatedDriver::SimulatedDriver(std::filesystem::path defaultScenario)
    : m_defaultScenario(std::move(defaultScenario)) {}

// Must come before state() and spec(), which index without a check. Testing m_inputs alone covers
// both, since open() and close() keep it as long as m_scenario.inputs.
bool SimulatedDriver::valid(std::int32_t input) const {
    return input >= 0 && static_cast<std::size_t>(input) < m_inputs.size();
}

// Reopens only when the variable's value has changed, so successive calls go on writing to the
// same open log. The caller holds m_mutex.
void SimulatedDriver::openLog() {
    const std::filesystem::path path = fromEnvironment("VESK_CAPTURE_LOG");
    if (path != m_logPath) {
        m_log.open(path);
        m_logPath = path;
    }
}

std::int32_t SimulatedDriver::init(std::int32_t flag) {
    std::lock_guard lock(m_mutex);
    openLog();
    m_log.write(line("DDLLInit", flag, "-> 0"));
    return 0;
}

std::int32_t SimulatedDriver::open(DrvOpenBlock* block) {
    std::lock_guard lock(m_mutex);
    openLog();
    // The old state goes before anything can fail, so a refused open, even one with a null block,
    // leaves no valid input.
    m_inputs.clear();
    m_scenario = Scenario{};
    if (block == nullptr) {
        m_log.write("DDLLOpen null -> 1");
        return CallFailed;
    }
    *block = {};
    std::filesystem::path file = fromEnvironment("VESK_CAPTURE_SCENARIO");
    if (file.empty())
        file = m_defaultScenario;
    ScenarioResult loaded = loadScenario(file);
    if (!loaded.scenario) {
        std::fprintf(stderr, "capture driver: scenario refused: %s\n", loaded.error.c_str());
        m_log.write("DDLLOpen -> 2 error=" + loaded.error);
        return ScenarioRefused;
    }
    m_scenario = std::move(*loaded.scenario);
    // The vector was cleared above, so each input starts from a default InputState: off, no
    // requests, frame count 0.
    m_inputs.resize(m_scenario.inputs.size());
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const InputSpec& in = m_scenario.inputs[i];
        // The keys are copied into a queue because btMessage() consumes them, while the scenario
        // itself stays unchanged.
        if (in.switcher)
            m_inputs[i].consoleKeys.assign(in.switcher->consoleKeys.begin(),
                                           in.switcher->consoleKeys.end());
    }
    block->bt878Inputs = m_scenario.counts[0];
    block->saa7134Inputs = m_scenario.counts[1];
    block->twInputs = m_scenario.counts[2];
    block->saa7134NbInputs = m_scenario.counts[3];
    block->ipFlag = m_scenario.ip ? 1 : 0;
    m_log.write(line("DDLLOpen -> 0", "bt878=" + std::to_string(block->bt878Inputs),
                     "saa7134=" + std::to_string(block->saa7134Inputs),
                     "tw=" + std::to_string(block->twInputs),
                     "saa7134nb=" + std::to_string(block->saa7134NbInputs),
                     "ip=" + std::to_string(block->ipFlag)));
    return 0;
}

std::int32_t SimulatedDriver::close() {
    std::lock_guard lock(m_mutex);
    openLog();
    m_inputs.clear();
    m_scenario = Scenario{};
    m_log.write("DDLLClose -> 0");
    return 0;
}

std::int32_t SimulatedDriver::getStatus(std::int32_t input, DrvStatusBlock* status) {
    std::lock_guard lock(m_mutex);
    openLog();
    if (status == nullptr) {
        m_log.write(line("DDLLGetStatus", input, "null -> 1"));
        return CallFailed;
    }
    *status = {};
    // Filled in before the input is checked, so the version is reported even for an input that
    // does not exist.
    status->driverVersion = m_scenario.driverVersion;
    if (!valid(input)) {
        m_log.write(line("DDLLGetStatus", input, "-> 1"));
        return CallFailed;
    }
    status->probeResult = state(input).probeResult;
    status->twModel = spec(input).twModel;
    m_log.write(line(
        "DDLLGetStatus", input, "-> 0", "version=" + std::to_string(status->driverVersion),
        "probe=" + std::to_string(status->probeResult), "tw=" + std::to_string(status->twModel)));
    return 0;
}

// Programs an input, or switches it off with mode 0. Running requests survive a change from one
// mode to another; only mode 0 drops them.
std::int32_t SimulatedDriver::digInit(std::int32_t input, std::int32_t mode, std::int32_t p3,
                                      std::int32_t p4, std::int32_t p5, std::int32_t p6) {
    std::lock_guard lock(m_mutex);
    openLog();
    auto result = [&](std::int32_t r) {
        m_log.write(line("DDLLDigInit", input, mode, p3, p4, p5, p6, "->", r));
        return r;
    };
    if (!valid(input))
        return result(CallFailed);
    InputState& s = state(input);
    const InputSpec& in = spec(input);
    const bool ip = input == ipInput();
    // Handled before the failure checks, so off succeeds on the IP input too and cannot be made to
    // fail by failModes. The probe answer and the frame count are kept.
    if (mode == 0) {
        s.mode = 0;
        s.initialised = false;
        s.params = {};
        s.source = -1;
        s.requests.clear();
        s.lastFrame.reset();
        return result(0);
    }
    // The main input's index is the low byte alone: p3 = 0x0102 names input 2.
    const int main = p3 & 0xFF;
    // Three refusals: a mode the scenario lists as failing, mode 100 on a board input or any other
    // mode on the IP input, and a further output whose main input is not a board input. With 4
    // board inputs, mode 8 accepts 0 to 3.
    if (std::find(in.failModes.begin(), in.failModes.end(), mode) != in.failModes.end() ||
        ip != (mode == 100) || (furtherOutputMode(mode) && main >= m_scenario.boardInputs())) {
        // A refused mode also stops an input that was running: getVideoOut() gives nothing until a
        // later digInit() succeeds, though the requests stay stored.
        s.initialised = false;
        return result(CallFailed);
    }
    if (probeMode(mode))
        s.probeResult = in.probeAnswer(mode);
    s.mode = mode;
    s.params = {p3, p4, p5, p6};
    s.source = furtherOutputMode(mode) ? main : input;
    s.initialised = true;
    return result(0);
}

// Replaces an input's request list as a whole. The list is checked in a copy first, so a refused
// call leaves the earlier requests running; a count of 0 stops them.
std::int32_t SimulatedDriver::digReq(std::int32_t input, std::int32_t count,
                                     const CaptureRequest* requests, std::int32_t zero) {
    std::lock_guard lock(m_mutex);
    openLog();
    std::string text = line("DDLLDigReq", input, count, zero);
    // Captures text by reference, so the log line includes the sub-requests appended below, up to
    // and including the one that is refused.
    auto result = [&](std::int32_t r) {
        m_log.write(text + " -> " + std::to_string(r));
        return r;
    };
    if (!valid(input) || count < 0 || count > MaxRequests || (count > 0 && requests == nullptr))
        return result(CallFailed);
    InputState& s = state(input);
    if (count == 0) {
        s.requests.clear();
        return result(0);
    }
    std::vector<CaptureRequest> copy(requests, requests + count);
    for (const CaptureRequest& r : copy) {
        text += ' ' + describe(r);
        if (r.width < 1 || r.height < 1 || r.width > MaxFrameSide || r.height > MaxFrameSide ||
            frameBytes(r.width, r.height, r.colour != 0) > FrameBufferSize)
            return result(CallFailed);
    }
    s.requests = std::move(copy);
    s.next = 0;
    // With no last frame the first poll after a request delivers at once, without waiting for the
    // interval.
    s.lastFrame.reset();
    s.sinceRequest = 0;
    return result(0);
}

std::uint8_t SimulatedDriver::getVideoOut(std::int32_t input, FrameDescription* description,
                                          std::uint8_t* frameBuffer) {
    std::lock_guard lock(m_mutex);
    openLog();
    auto none = [&] {
        m_log.write(line("DDLLGetVideoOut", input, "-> 0"));
        return std::uint8_t{0};
    };
    if (!valid(input) || description == nullptr || frameBuffer == nullptr)
        return none();
    InputState& s = state(input);
    if (!s.initialised || s.requests.empty())
        return none();
    const auto now = std::chrono::steady_clock::now();
    // An early poll returns before the turn advances, so it skips no sub-request. With an interval
    // of 0 the test is never true and each poll gives a frame.
    if (s.lastFrame && now - *s.lastFrame < std::chrono::milliseconds(m_scenario.frameIntervalMs))
        return none();
    // The next interval counts from this poll, not from when the frame was due, so late polls are
    // not made up. At 40 ms, polls at 0, 30, 75 and 100 ms deliver at 0 and 75.
    s.lastFrame = now;
    const CaptureRequest r = s.requests[s.next];
    // Round robin: three sub-requests are served as 0, 1, 2, 0.
    s.next = (s.next + 1) % s.requests.size();
    ++s.frames;
    // Raised before deliver(), so the first frame of a request has number 1.
    ++s.sinceRequest;
    deliver(input, r, *description, frameBuffer);
    m_log.write(line("DDLLGetVideoOut", input, "-> 1", "tag=" + std::to_string(description->tag),
                     std::to_string(r.width) + "x" + std::to_string(r.height),
                     "colour=" + std::to_string(description->colour),
                     "signal=" + std::to_string(description->noSignal == 0 ? 1 : 0)));
    return 1;
}

// Paints one frame and describes it. The caller has checked the pointers and holds the lock, and
// digReq() has made sure the picture fits the buffer.
void SimulatedDriver::deliver(std::int32_t input, const CaptureRequest& r, FrameDescription& d,
                              std::uint8_t* buffer) {
    const InputState& s = state(input);
    const InputSpec& capturing = spec(input);
    const bool colour = r.colour != 0;
    // The camera comes from the source input, while gain, tag shift and clock offset come from the
    // capturing one; they differ for a further output.
    const CameraSpec* camera = valid(s.source) ? spec(s.source).cameraAt(r.chipInput) : nullptr;
    const std::span<std::uint8_t> frame(buffer, FrameBufferSize);

    d = {};
    d.board = input;
    d.tag = r.tag + capturing.tagShift;
    d.width = r.width;
    d.height = r.height;
    d.colour = colour ? 1 : 0;
    d.noSignal = camera == nullptr || !camera->signal ? 1 : 0;
    d.phase = camera != nullptr ? camera->phase : 0;
    // Counted times start from zero at the request, not from the clock: the third frame is stamped
    // 120 ms, or 110 ms with a clockOffsetMs of -10. The step stays 40 ms whatever frameIntervalMs
    // says.
    const auto taken = m_scenario.countedFrameTimes
                           ? std::chrono::steady_clock::duration(
                                 CountedFramePeriod * static_cast<std::int64_t>(s.sinceRequest))
                           : std::chrono::steady_clock::now().time_since_epoch();
    const auto since = taken + std::chrono::milliseconds(capturing.clockOffsetMs);
    d.timestamp = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (d.noSignal != 0)
        renderNoSignal(frame, r.width, r.height, colour);
    else
        renderTestPattern(frame, r.width, r.height, colour, {camera->number, capturing.gain});

    // Set after rendering and only in the description; the picture and the page copy keep the
    // requested size.
    if (capturing.describedSize) {
        d.width = (*capturing.describedSize)[0];
        d.height = (*capturing.describedSize)[1];
    }
    const std::size_t lineBytes = static_cast<std::size_t>(r.width) * (colour ? 2 : 1);
    // A frame reaching past TwPagesAt would be overwritten by its own pages, so it gets none and
    // its offsets stay 0.
    if (capturing.kind != 3 || frameBytes(r.width, r.height, colour) > TwPagesAt)
        return;
    for (std::size_t p = 0; p < TwPageCount; ++p)
        d.pages[p] = static_cast<std::uint32_t>(TwPagesAt + (TwPageCount - 1 - p) * TwPageSize);
    // Lines that would not fit in the pages are left out.
    const std::size_t lines = std::min<std::size_t>(static_cast<std::size_t>(r.height),
                                                    TwPageCount * TwPageSize / TwLineStride);
    for (std::size_t n = 0; n < lines; ++n) {
        // Lines are packed in the frame but start every TwLineStride bytes in the pages; a longer
        // line is cut to the stride. The quotient picks the page, the remainder the place in it.
        const std::size_t at = n * TwLineStride;
        std::memcpy(buffer + d.pages[at / TwPageSize] + at % TwPageSize, buffer + n * lineBytes,
                    std::min(lineBytes, TwLineStride));
    }
}

std::int32_t SimulatedDriver::getResult(std::int32_t input, DrvResultBlock* result) {
    std::lock_guard lock(m_mutex);
    openLog();
    if (result == nullptr || !valid(input)) {
        m_log.write(line("DDLLGetResult", input, "-> 1"));
        return CallFailed;
    }
    *result = {};
    const InputState& s = state(input);
    // The mask keeps the low 31 bits, so the count never turns negative. It runs from open() and
    // is not reset by a new request.
    const std::int32_t words[] = {static_cast<std::int32_t>(s.frames & 0x7FFFFFFF),
                                  static_cast<std::int32_t>(s.requests.size()), s.mode};
    std::memcpy(result->bytes, words, sizeof words);
    m_log.write(line("DDLLGetResult", input, "-> 0"));
    return 0;
}

std::int32_t SimulatedDriver::i2c(std::int32_t input, std::int32_t length, const std::uint8_t* out,
                                  std::uint8_t* in) {
    std::lock_guard lock(m_mutex);
    openLog();
    std::string text = line("DDLLI2C", input, length);
    // Null pointers are accepted only with length 0, when nothing is read or written.
    const bool ok = valid(input) && length >= 0 && length <= 64 &&
                    (length == 0 || (out != nullptr && in != nullptr));
    if (ok) {
        char hex[4];
        // The bytes are logged before the answer is zeroed, so out and in may be the same buffer.
        for (std::int32_t i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", out[i]);
            text += ' ';
            text += hex;
        }
        std::fill_n(in, length, 0);
    }
    m_log.write(text + (ok ? " -> 0" : " -> 1"));
    return ok ? 0 : CallFailed;
}

// Shared by i2cOff() and i2cOn(), which must not lock themselves because std::mutex is not
// recursive. The value is written on failure too, as 0.
std::int32_t SimulatedDriver::watchdog(const char* name, std::int32_t input, std::int32_t* value,
                                       bool on) {
    std::lock_guard lock(m_mutex);
    openLog();
    std::int32_t r = CallFailed;
    std::int32_t word = 0;
    if (valid(input) && spec(input).watchdog) {
        state(input).watchdogOn = on;
        word = on ? 1 : 0;
        r = 0;
    }
    if (value != nullptr)
        *value = word;
    m_log.write(line(name, input, "->", r, "value=" + std::to_string(word)));
    return r;
}

std::int32_t SimulatedDriver::i2cOff(std::int32_t input, std::int32_t* value) {
    return watchdog("DDLLI2C_OFF", input, value, false);
}

std::int32_t SimulatedDriver::i2cOn(std::int32_t input, std::int32_t* value) {
    return watchdog("DDLLI2C_ON", input, value, true);
}

std::int32_t SimulatedDriver::btMessage(std::int32_t input, std::int32_t value, std::int32_t* data,
                                        std::int32_t count) {
    std::lock_guard lock(m_mutex);
    openLog();
    const std::int32_t d = data != nullptr ? *data : 0;
    auto result = [&](std::int32_t r) {
        m_log.write(line("DDLLBtMessage", input, value, d, count, "->", r));
        return r;
    };
    if (!valid(input) || !spec(input).switcher)
        return result(CallFailed);
    InputState& s = state(input);
    // On a console, value 0 with data 0 (or null) asks for the next key: it is removed and
    // returned as the result, and 0 means the queue is empty. Any other pair sets an output.
    if (spec(input).switcher->console && value == 0 && d == 0) {
        if (s.consoleKeys.empty())
            return result(0);
        const std::int32_t key = s.consoleKeys.front();
        s.consoleKeys.pop_front();
        return result(key);
    }
    s.outputs[d] = value;
    return result(0);
}

}  // namespace vesk::capturesim
