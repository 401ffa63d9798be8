/*
 * Carries a camera's telemetry entry between its forms: the controls on the form, the working
 * table, the block for the telemetry library and the saved image. The working table holds the
 * address as the user sees it, and the lowering by one happens on copies, in teleStateFor() and
 * storeTeleData(). A second group of functions maps a position in the camera list to its input and
 * place and prepares the capture for the live picture. LensCalibration is a separate state machine
 * driven by repeated step() calls.
 */
#include "testtool/checks/TelemetryRules.h"

#include "testtool/checks/CaptureRequests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk::testtool {

namespace {

constexpr std::size_t ProtocolByte = 0;
constexpr std::size_t AddressByte = 1;
constexpr std::size_t ComByte = 2;
constexpr std::size_t SpeedByte = 3;
constexpr std::size_t ThousandsByte = 4;
constexpr int ComItems = 32;

// Used for the saved image, where an entry without a protocol is all zero and has to stay so;
// lowering its address byte would turn 0 into 255.
bool lowersAddress(std::uint8_t protocol) {
    return protocol != 0 && protocol != IpTeleProtocol;
}

}  // namespace

int speedItemOfCode(std::uint8_t code) {
    const auto* found = std::find(SpeedCodes.begin(), SpeedCodes.end(), code);
    return found != SpeedCodes.end() ? static_cast<int>(found - SpeedCodes.begin())
                                     : DefaultSpeedItem;
}

bool validTeleAddress(int address) {
    // 2005 has remainder 5 and passes; 256, 1000 and 2300 fail with remainders 256, 0 and 300. The
    // upper bound of 32000 itself has remainder 0, so 31255 is the largest address accepted.
    const int remainder = address % 1000;
    return address >= MinTeleAddress && address <= MaxTeleAddress && remainder >= 1 &&
           remainder <= 255;
}

int steppedTeleAddress(int current, int steps) {
    const int direction = steps < 0 ? -1 : 1;
    int left = steps < 0 ? -steps : steps;
    int address = current;
    int last = current;
    // Only valid addresses use up a step: one step up from 255 passes over 256..1000 and lands on
    // 1001. When the range ends before the steps do, the last valid address reached is returned,
    // so two steps up from 31254 give 31255.
    while (left > 0) {
        address += direction;
        if (address < MinTeleAddress || address > MaxTeleAddress)
            return last;
        if (validTeleAddress(address)) {
            last = address;
            --left;
        }
    }
    return last;
}

Message addressRefusal(int address) {
    Message m;
    m.caption = "Ошибка";
    m.text = "Адрес камеры " + std::to_string(address) +
             " не может быть сохранен.\nДопустимы адреса 1..255, 1001..1255, 2001..2255 "
             "и так далее до 31255";
    m.icon = MessageIcon::Critical;
    return m;
}

TeleEntry uncheckedEntry() {
    TeleEntry entry{};
    entry[AddressByte] = 1;
    return entry;
}

void storeControls(const TeleControls& c, TeleEntry& entry) {
    // Without a list of protocols (no library) the stored protocol stays.
    if (c.protocolItem >= 0)
        entry[ProtocolByte] = static_cast<std::uint8_t>(std::min(c.protocolItem + 1, 255));
    // Both address bytes change together or not at all; 2005 is split into 5 and 2.
    if (validTeleAddress(c.address)) {
        entry[AddressByte] = static_cast<std::uint8_t>(c.address % 1000);
        entry[ThousandsByte] = static_cast<std::uint8_t>(c.address / 1000);
    }
    // The item is clamped before 1 is added, so the stored COM number stays in 1..32 even for an
    // empty selection of -1.
    entry[ComByte] = static_cast<std::uint8_t>(std::clamp(c.comItem, 0, ComItems - 1) + 1);
    entry[SpeedByte] = SpeedCodes[static_cast<std::size_t>(
        std::clamp<int>(c.speedItem, 0, SpeedCodes.size() - 1))];
}

TeleControls loadControls(const TeleEntry& entry) {
    TeleControls c;
    c.comItem = entry[ComByte] == 0 ? 0 : std::min<int>(entry[ComByte] - 1, ComItems - 1);
    // Protocols 0 and 1 both load as item 0, so storing the controls of an entry without telemetry
    // gives it protocol 1. Whether a camera has telemetry must be read from the entry, not from
    // the controls.
    c.protocolItem = entry[ProtocolByte] == 0 ? 0 : entry[ProtocolByte] - 1;
    // A zero address byte loads as address 1, and the thousands byte is then ignored.
    c.address = entry[AddressByte] == 0 ? 1 : entry[AddressByte] + 1000 * entry[ThousandsByte];
    c.speedItem = speedItemOfCode(entry[SpeedByte]);
    return c;
}

void applyIpProtocol(const IpCameraPlace& where, TeleEntry& entry) {
    // These are the same bytes that storeControls() writes, so a later storeControls() would
    // replace them. The protocol and thousands bytes are not touched here.
    entry[AddressByte] = static_cast<std::uint8_t>(std::clamp(where.ipInputNumber, 0, 255));
    entry[ComByte] = static_cast<std::uint8_t>(std::clamp(where.place, 0, 255));
    entry[SpeedByte] = 0;
}

std::int32_t ipInputNumber(const DetectionTables& detection, std::int32_t board) {
    // The range checks come first because the type table is indexed by board.
    if (!validBoard(board) || board >= detection.BoardCount ||
        detection.BoardType[static_cast<std::size_t>(board)] != TypeIpInput)
        return 0;
    std::int32_t number = 0;
    for (std::int32_t i = 0; i <= board; ++i)
        number += detection.BoardType[static_cast<std::size_t>(i)] == TypeIpInput ? 1 : 0;
    return number;
}

int telemetryCameraCount(std::int32_t lastCamera, std::int32_t chanBNC) {
    // Both ends count: cameras 5 to 20 make 16. The 64-bit difference cannot overflow, and a last
    // camera well below the first gives 0.
    const std::int64_t count = std::int64_t{lastCamera} - chanBNC + 1;
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, ChannelCount));
}

std::string cameraLine(int w, std::int32_t chanBNC) {
    return "          " + std::to_string(w + 1) + "  ( " + std::to_string(w + chanBNC) + " )   ";
}

int firstTelemetryEntry(const TeleTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i][ProtocolByte] != 0)
            return static_cast<int>(i);
    // A result of 0 can also mean that no entry has a protocol.
    return 0;
}

TeleInputs countTeleInputs(const std::array<ChannelEntry, ChannelCount>& channels,
                           std::int32_t boardCount, std::int32_t ipInput, std::int32_t ipCameras) {
    TeleInputs inputs;
    inputs.boardCount = std::clamp<std::int32_t>(boardCount, 0, InputCountMax);
    std::int32_t used = 0;
    for (const ChannelEntry& entry : channels) {
        if (entry[0] >= 1 && entry[0] <= InputCountMax) {
            ++inputs.cameras[entry[0] - 1u];
            // Entries of inputs at or above boardCount count as used too, so they reduce what the
            // IP input may receive below.
            ++used;
        }
    }
    if (ipInput >= 0 && ipInput < inputs.boardCount &&
        inputs.cameras[static_cast<std::size_t>(ipInput)] == 0)
        inputs.cameras[static_cast<std::size_t>(ipInput)] =
            std::clamp<std::int32_t>(ipCameras, 0, ChannelCount - used);
    std::int32_t first = 1;
    std::size_t place = 0;
    // Places are handed out in input order, not in channel-table order. Camera counts 3, 0, 2 give
    // first places 1, 4, 4 and a placeInput that begins 1, 1, 1, 3, 3. An input without cameras
    // thus shares its first place with the next input.
    for (std::int32_t b = 0; b < inputs.boardCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        inputs.firstPlace[i] = first;
        first += inputs.cameras[i];
        for (std::int32_t k = 0; k < inputs.cameras[i] && place < inputs.placeInput.size(); ++k)
            inputs.placeInput[place++] = b + 1;
    }
    return inputs;
}

std::optional<std::int32_t> inputOfCamera(const TeleInputs& inputs, int index) {
    if (index < 0)
        return std::nullopt;
    std::int32_t total = 0;
    for (std::int32_t b = 0; b < inputs.boardCount; ++b) {
        total += inputs.cameras[static_cast<std::size_t>(b)];
        // The strict comparison passes over inputs without cameras: with counts 3, 0, 2 the totals
        // are 3, 3, 5, so index 3 belongs to board 2.
        if (total > index)
            return b;
    }
    return std::nullopt;
}

std::int32_t placeOnInput(const TeleInputs& inputs, std::int32_t board, int index) {
    std::int32_t before = 0;
    for (std::int32_t b = 0; b < board && b < inputs.boardCount; ++b)
        before += inputs.cameras[static_cast<std::size_t>(b)];
    // With counts 3, 0, 2, index 4 on board 2 is place 4 - 3 = 1. An index that lies before the
    // input gives 0.
    return std::max(0, index - before);
}

TeleInputCapture teleInputCapture(const TEquipConfig& config, std::int32_t board,
                                  std::int32_t inputCameras, std::int32_t& modeWord) {
    TeleInputCapture c;
    // An invalid board returns all zeros and leaves the mode word as it was.
    if (!validBoard(board))
        return c;
    const InputEntry& input = config.Bls[static_cast<std::size_t>(board)];
    const std::optional<LinkEnd> link = decodeLink(input.link);
    if (!link) {
        modeWord = input.type == TypeIpInput ? 100 : input.type == 4 ? 3 : 2;
        c.mode = modeWord;
        c.p5 = inputCameras == 1 ? 1 : 0;
        return c;
    }
    const SwitcherEntry& sw = config.Kms[static_cast<std::size_t>(link->switcherIndex)];
    c.p3 = sw.port;
    // For another output, or a kind not listed, the mode word keeps its earlier value, so the
    // result then depends on what was programmed before. The port is passed on in either case.
    if (link->output == 1) {
        switch (switcherKind(sw.type)) {
            case 1:
                modeWord = 4;
                break;
            case 2:
            case 8:
                modeWord = 7;
                break;
            case 3:
                modeWord = 11;
                break;
            case 4:
                modeWord = 5;
                break;
            case 9:
                modeWord = 17;
                break;
            default:
                break;
        }
    }
    c.mode = modeWord;
    return c;
}

CaptureRequest teleRequest(std::int32_t inputType, std::int32_t firstCameraNumber, std::int32_t k) {
    if (inputType == TypeIpInput) {
        CaptureRequest r =
            videoRequest(firstCameraNumber + k, k, 640, 480, PixelFormat::Yuyv, IpCameraLevels, 0);
        r.ipParam = 50;
        return r;
    }
    return videoRequest(firstCameraNumber + k, k, 384, 256, PixelFormat::Yuyv, StandardLevels, 5);
}

TeleState teleStateFor(const TeleEntry& entry, std::uint8_t panSpeed, std::uint8_t tiltSpeed) {
    TeleState state{};
    // The entry's bytes are laid over the start of the block, so the first members of TeleState
    // must keep the entry's byte order.
    std::memcpy(&state, entry.data(), TeleEntrySize);
    if (state.protocol != IpTeleProtocol)
        state.address = static_cast<std::uint8_t>(state.address - 1);
    state.panSpeed = panSpeed;
    state.tiltSpeed = tiltSpeed;
    return state;
}

void storeTeleData(TeleTable& working, cfg::Cfg1Image& image) {
    for (std::size_t i = 0; i < working.size(); ++i) {
        TeleEntry& entry = working[i];
        // This clears the working entry itself, so leftover address, COM and speed bytes disappear
        // from the table as well as from the image.
        if (entry[ProtocolByte] == 0)
            entry = {};
        // The address is lowered in a copy; doing it in the working table would lower it again at
        // each save.
        TeleEntry stored = entry;
        if (lowersAddress(stored[ProtocolByte]))
            stored[AddressByte] = static_cast<std::uint8_t>(stored[AddressByte] - 1);
        std::copy(stored.begin(), stored.end(),
                  image.begin() + cfg::TeleDataAt + i * TeleEntrySize);
    }
}

void LensCalibration::resetHistory() {
    m_high = {0, 0, 1};
    m_low = {0, 0, 1};
}

void LensCalibration::start() {
    // Together with the zeroed tick count this lets a calibration start cleanly even in the middle
    // of another; stop() leaves both as they are.
    resetHistory();
    m_state = 0;
    m_ticks = 0;
    m_active = true;
}

void LensCalibration::stop() {
    m_state = 0;
    m_active = false;
}

LensCalibration::Step LensCalibration::step(std::int16_t lens) {
    Step out;
    if (!m_active)
        return out;
    // The end is reported one step after "Zoom max", so the caller gets that result and its pause
    // before finished.
    if (m_state == 6) {
        stop();
        out.finished = true;
        return out;
    }
    ++m_ticks;
    auto shift = [](std::array<int, 3>& h) {
        h[0] = h[1];
        h[1] = h[2];
    };
    shift(m_high);
    shift(m_low);
    // Odd ticks send a zoom command and even ticks read the lens. The history shifts on both, so
    // by the next reading the previous one fills the two older slots, and two equal readings in a
    // row count as standing still.
    if (m_ticks % 2 == 1) {
        out.send = m_state == 0 ? Action::ZoomOut : Action::ZoomIn;
        return out;
    }
    // Going through the unsigned type keeps both bytes in 0..255 for a negative position: -1 shows
    // as "FF FF" and counts as 65535.
    const auto position = static_cast<std::uint16_t>(lens);
    m_high[2] = position >> 8;
    m_low[2] = position & 0xFF;
    char caption[8];
    std::snprintf(caption, sizeof caption, "%02X %02X", m_high[2], m_low[2]);
    out.caption = caption;
    const bool still = m_high[2] == m_high[1] && m_high[2] == m_high[0] && m_low[2] == m_low[1] &&
                       m_low[2] == m_low[0];
    if (!still)
        return out;
    // A lens resting at 0x0240 gives 2 * 256 + 64 = 576.
    const int result = m_high[2] * 256 + m_low[2];
    // Without a new history, a lens that has not yet moved would match the old readings and end
    // the zoom-in at once with the zoom-out position.
    resetHistory();
    out.pause = true;
    // State 0 is zooming out, 1 zooming in, and 6 waits for the next step to finish.
    if (m_state == 0) {
        out.result = "Zoom min = " + std::to_string(result);
        m_state = 1;
    } else {
        out.result = "Zoom max = " + std::to_string(result);
        m_state = 6;
    }
    return out;
}

}  // namespace vesk::testtool
