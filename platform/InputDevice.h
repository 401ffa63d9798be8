// Linux input device (evdev): one open /dev/input/event* node.
//
// Opened read-only and non-blocking; the descriptor is closed with the object. Queries
// give empty results when the node is not an input device. Events are read one at a time
// without waiting. A failed open, grab or read says why in its Result.
#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::platform {

// Event types and codes that callers outside platform/ need (values of linux/input.h).
namespace evdev {
constexpr std::uint16_t EvSyn = 0x00;
constexpr std::uint16_t EvKey = 0x01;
constexpr std::uint16_t EvAbs = 0x03;
constexpr std::uint16_t SynReport = 0;
constexpr std::uint16_t SynDropped = 3;
constexpr std::uint16_t AbsX = 0x00;
constexpr std::uint16_t AbsY = 0x01;
constexpr std::uint16_t AbsZ = 0x02;
constexpr std::uint16_t AbsThrottle = 0x06;
constexpr std::uint16_t BtnMisc = 0x100;      // first button code; keys come below it
constexpr std::uint16_t BtnJoystick = 0x120;  // joystick and gamepad buttons up to BtnDigi
constexpr std::uint16_t BtnDigi = 0x140;
constexpr std::uint16_t BtnTriggerHappy = 0x2c0;     // extra buttons of large joysticks
constexpr std::uint16_t BtnTriggerHappyEnd = 0x2e8;  // one past the last of them
}  // namespace evdev

struct InputId {
    std::uint16_t busType = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t version = 0;
};

struct AbsAxisInfo {
    std::int32_t value = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t fuzz = 0;
    std::int32_t flat = 0;
    std::int32_t resolution = 0;
};

// One event as the kernel reports it; type and code are the EV_* and KEY_/BTN_/ABS_* codes.
struct InputEvent {
    std::int64_t timeUs = 0;  // kernel time stamp in microseconds
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
};

// The kernel's event records in a byte stream that may split them anywhere. A file given as
// a device may hold any bytes: every record decodes to some event, and a time stamp beyond
// the range of microseconds saturates.
class InputEventStream {
public:
    // Bytes of one record as the kernel writes them.
    static const std::size_t RecordSize;

    void append(std::span<const std::uint8_t> bytes);
    // The next whole record; false when none is pending.
    bool next(InputEvent& event);
    // Bytes of a record not yet complete.
    std::size_t pendingBytes() const { return m_pending.size() - m_start; }
    void clear();

private:
    std::vector<std::uint8_t> m_pending;
    std::size_t m_start = 0;  // first byte not yet decoded
};

// What a read that worked gave.
enum class InputReadStatus {
    Event,   // an event was returned
    NoData,  // nothing pending now
};

class InputDevice {
public:
    InputDevice() = default;
    InputDevice(InputDevice&& other) noexcept = default;
    InputDevice& operator=(InputDevice&& other) noexcept = default;

    // The folder of the system's event nodes.
    static const std::string& defaultFolder();
    // The event nodes ("event<N>") of a folder as full paths, in the order of N.
    static std::vector<std::string> listEventDevices(const std::string& folder = defaultFolder());

    // Closes any open node first. Fails with Access when the node's permissions refuse it,
    // NotFound when there is no such node, System otherwise; the errno is kept.
    Result<> open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd.valid(); }
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

    std::string name() const;
    std::optional<InputId> id() const;
    bool hasEventType(std::uint16_t type) const;
    // Codes the device can report, ascending.
    std::vector<std::uint16_t> keyCodes() const;
    std::vector<std::uint16_t> absAxes() const;
    std::optional<AbsAxisInfo> absInfo(std::uint16_t axis) const;
    // Keys held down now, ascending.
    std::vector<std::uint16_t> pressedKeys() const;
    // Exclusive use: while grabbed, no one else (the display server included) gets its events.
    Result<> grab(bool on);

    // Fails with Gone when the device was unplugged, the stream ended or no node is open
    // (close it), System on another read error.
    Result<InputReadStatus> read(InputEvent& event);

private:
    std::vector<std::uint16_t> bits(unsigned long request, std::size_t bytes) const;

    UniqueFd m_fd;
    std::string m_path;
    // Bytes read but not yet returned (a stream that is not a device may split events).
    InputEventStream m_stream;
};

}  // namespace vesk::platform
