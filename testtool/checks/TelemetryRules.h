// The telemetry form's rules without widgets: a camera's telemetry entry and the controls
// that show it, the address check, the camera list, the inputs and capture requests of the
// live picture, the block handed to the telemetry library, saving into "CfgTest.bin", and
// the lens calibration.
//
// A telemetry entry (8 bytes, one per camera list position, 128 of them) as the working
// table holds it: byte 0 protocol from 1 (0 = no telemetry), 1 address modulo 1000,
// 2 COM number 1..32, 3 speed code (1, 2, 4, 9, 19, 38 = baud / 1000), 4 address / 1000,
// 5..7 zero. For the IP protocol (12): byte 1 the IP input's number counted from the first
// IP input, byte 2 the camera's place on its input, byte 3 zero. The file copy holds byte 1
// one lower, except for protocols 0 and 12.
#pragma once

#include "testtool/core/CaptureShared.h"
#include "testtool/core/ConfigFileLayout.h"
#include "testtool/core/DriverContracts.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

using TeleTable = std::array<TeleEntry, ChannelCount>;

// Line speeds of the speed list, and their codes.
inline constexpr std::array<const char*, 6> SpeedItems = {"1200", "2400",  "4800",
                                                          "9600", "19200", "38400"};
inline constexpr std::array<std::uint8_t, 6> SpeedCodes = {1, 2, 4, 9, 19, 38};
inline constexpr int DefaultSpeedItem = 4;  // "19200"
// The item of a speed code; "19200" for 0 and every unknown code.
int speedItemOfCode(std::uint8_t code);

// The camera address. The entry keeps the remainder modulo 1000 in one byte and a zero
// byte loads as address 1, so only addresses whose remainder is 1..255 survive a save:
// 1..255, 1001..1255, ... 31001..31255. Others are refused, never stored cut.
inline constexpr int MinTeleAddress = 1;
inline constexpr int MaxTeleAddress = 32000;
bool validTeleAddress(int address);
// The nearest valid address reached from `current` by `steps` steps of the spin edit (each
// step skips the addresses that cannot be kept); `current` when there is none that way.
int steppedTeleAddress(int current, int steps);
// The message for an address that cannot be kept.
Message addressRefusal(int address);

// What the four setting controls show.
struct TeleControls {
    int comItem = 0;       // "1".."32" -> 0..31
    int protocolItem = 0;  // protocol - 1
    int address = 1;
    int speedItem = DefaultSpeedItem;

    bool operator==(const TeleControls&) const = default;
};

// The controls of a camera without telemetry, shown when it is selected.
inline constexpr TeleControls UncheckedControls{0, 0, 1, DefaultSpeedItem};

// Entry of a camera without telemetry: all zero but byte 1 = 1.
TeleEntry uncheckedEntry();
// The controls into the entry (the store step); an address that cannot be kept leaves the
// entry's address bytes as they were, and so does a protocol item of -1 (an empty list) the
// protocol byte.
void storeControls(const TeleControls& controls, TeleEntry& entry);
// The entry into the controls (the load step).
TeleControls loadControls(const TeleEntry& entry);

// Where an IP camera sits, for the IP protocol's entry bytes.
struct IpCameraPlace {
    std::int32_t ipInputNumber = 0;  // 1 for the first IP input; 0 when the input is none
    std::int32_t place = 0;          // 0-based on its input
};
// The IP protocol's bytes: 1 input number, 2 place, 3 zero.
void applyIpProtocol(const IpCameraPlace& where, TeleEntry& entry);
// The number of input `board` counted from the first IP input (1 for it); 0 when the input
// is not an IP input.
std::int32_t ipInputNumber(const DetectionTables& detection, std::int32_t board);

// Cameras in the list: LastCamera - ChanBNC + 1, within 0..128 (the entries there are).
int telemetryCameraCount(std::int32_t lastCamera, std::int32_t chanBNC);
// "          " + (w + 1) + "  ( " + (w + ChanBNC) + " )   ".
std::string cameraLine(int w, std::int32_t chanBNC);
// The first entry with a protocol, else 0.
int firstTelemetryEntry(const TeleTable& table);

// The inputs below BoardCount and their cameras, counted in ChannelsCopy. The IP input has no
// channel entries: when `ipInput` (0-based) is one of the inputs and has none, it gets the
// `ipCameras` of the IP-camera set-up program, within the 128 places, so that selecting an
// IP camera shows its picture.
struct TeleInputs {
    std::int32_t boardCount = 0;  // within 0..28
    std::array<std::int32_t, InputCountMax> cameras{};
    std::array<std::int32_t, InputCountMax> firstPlace{};  // 1-based camera place
    // Camera place (0-based) -> input number (1-based), 0 = none.
    std::array<std::int32_t, ChannelCount> placeInput{};
};
TeleInputs countTeleInputs(const std::array<ChannelEntry, ChannelCount>& channels,
                           std::int32_t boardCount, std::int32_t ipInput = -1,
                           std::int32_t ipCameras = 0);
// Board index of the input that list position `index` belongs to: the first input whose
// running total of cameras exceeds it; nothing past the last camera.
std::optional<std::int32_t> inputOfCamera(const TeleInputs& inputs, int index);
// The camera's place on that input (index less the cameras of the inputs before it).
std::int32_t placeOnInput(const TeleInputs& inputs, std::int32_t board, int index);

// How input `board` is programmed for the live picture: DDLLDigInit(board, mode, p3, 8, p5,
// 0). Without a switcher: mode 2 (3 for type 4, 100 for type 160), p5 1 when the input has
// exactly one camera. On a switcher's first output: the mode of its kind (1:4, 2:7, 3:11,
// 4:5, 8:7, 9:17) and the switcher's port as p3. Elsewhere: `currentMode` (what the mode
// word holds). Sets the mode word.
struct TeleInputCapture {
    std::int32_t mode = 0;
    std::int32_t p3 = 0;
    std::int32_t p5 = 0;
};
inline constexpr std::int32_t TeleOffArgument = 8;
TeleInputCapture teleInputCapture(const TEquipConfig& config, std::int32_t board,
                                  std::int32_t inputCameras, std::int32_t& modeWord);

// Request k of input `board`: tag = first camera number of the input + k, chipInput k; an IP
// input 640 x 480 YUYV with the IP levels, others 384 x 256 YUYV, standard levels, param 5.
CaptureRequest teleRequest(std::int32_t inputType, std::int32_t firstCameraNumber, std::int32_t k);

// The block for the library: the entry with byte 1 lowered by one unless the protocol is
// 12, and the two speeds; the targets zero.
TeleState teleStateFor(const TeleEntry& entry, std::uint8_t panSpeed, std::uint8_t tiltSpeed);

// Test coordinates of the two buttons.
struct TestCoordinates {
    std::int16_t pan = 0;
    std::int16_t tilt = 0;
    std::int16_t zoom = 0;
};
inline constexpr TestCoordinates TestCoordinatesHome{0, 0, 100};
inline constexpr TestCoordinates TestCoordinatesTurned{18000, 4500, 200};

// Saving: entries without a protocol become all zero in `working`; the file copy (byte 1
// one lower for protocols other than 0 and 12) goes into TeleData of the image.
void storeTeleData(TeleTable& working, cfg::Cfg1Image& image);

// The hidden lens calibration: zooms out until the lens position stands still, then in;
// the two ends are the results. step() runs every 200 ms while active.
class LensCalibration {
public:
    enum class Action { None, ZoomOut, ZoomIn };
    struct Step {
        Action send = Action::None;
        std::optional<std::string> caption;  // the form's caption: "HH LL"
        std::optional<std::string> result;   // "Zoom min = N" / "Zoom max = N"
        bool pause = false;                  // 1000 ms pause after a result
        bool finished = false;               // back to inactive
    };

    void start();
    void stop();
    bool active() const { return m_active; }
    // `lens` is the lens position the library left in the block.
    Step step(std::int16_t lens);

private:
    void resetHistory();

    bool m_active = false;
    int m_state = 0;
    int m_ticks = 0;
    std::array<int, 3> m_high{};  // oldest, middle, current
    std::array<int, 3> m_low{};
};

}  // namespace vesk::testtool
