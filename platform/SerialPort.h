// Serial ports named as on the installation's Windows side ("COMn").
//
// A port is opened exclusively (an exclusive flock on the device besides TIOCEXCL, which
// root bypasses), switched to raw 8N1 at the given speed without any flow control, and
// read without waiting. The settings in force before the open are saved and put back by
// close(). Every wait is bounded and measured on the steady clock.
#pragma once

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct termios;

namespace vesk::platform {

// Which device stands for COMn: the one set for it, else the environment variable
// "VESK_COM<n>" (read by fromEnvironment()), else /dev/ttyS<n-1>.
class SerialPortMap {
public:
    static SerialPortMap fromEnvironment(int highestPort = 32);

    void setDevice(int comNumber, std::string devicePath);
    // "" for a port number below 1.
    std::string devicePath(int comNumber) const;

private:
    std::map<int, std::string> m_devices;
};

class SerialPort {
public:
    enum class Error {
        None,
        NotFound,   // no such device
        Busy,       // another user holds the port
        NotSerial,  // the device is not a terminal
        BadSpeed,   // a speed the port layer does not know
        Settings,   // the settings could not be applied (or did not stick)
        Io,         // a read or write failed, or the device went away
        TimedOut,   // a write or the wait for the transmitter did not end in time
        NotOpen,
    };

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, exclusively, saves its settings and
    // applies raw 8N1 at `baud` with DTR and RTS dropped. A port that is already open is
    // closed first. On failure nothing stays open.
    bool open(const std::string& devicePath, std::uint32_t baud);
    // Puts back the saved settings and closes; nothing when no port is open.
    void close();
    bool isOpen() const { return m_fd.valid(); }

    // Drops what was received and not yet read.
    bool discardInput();
    // Writes every byte, waiting at most `timeout` for room in the output queue.
    bool write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
    // Waits until everything written has left the port, at most `timeout`.
    bool waitTransmitted(std::chrono::milliseconds timeout);
    // Takes what has been received, at most out.size() bytes, without waiting; 0 when
    // nothing is there, nothing on failure.
    std::optional<std::size_t> readAvailable(std::span<std::uint8_t> out);
    // Waits at most `timeout` for received bytes; false when none came in time (or on failure).
    bool waitReadable(std::chrono::milliseconds timeout);

    Error error() const { return m_error; }
    const std::string& errorText() const { return m_errorText; }

private:
    bool fail(Error error, int code);
    bool fail(Error error, std::string text);
    void closeQuietly();

    UniqueFd m_fd;
    std::unique_ptr<termios> m_saved;  // the settings before open(), put back by close()
    Error m_error = Error::None;
    std::string m_errorText;
};

}  // namespace vesk::platform
