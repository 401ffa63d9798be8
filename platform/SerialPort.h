// Serial ports named as on the installation's Windows side ("COMn").
//
// A port is opened exclusively (an exclusive flock on the device besides TIOCEXCL, which
// root bypasses), switched to raw 8N1 at the given speed without any flow control, and
// read without waiting. The settings in force before the open are saved and put back by
// close(). Every wait is bounded and measured on the steady clock.
#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

// Failures: NotFound (no such device), Busy (another user holds the port), Invalid (the
// device is not a terminal, or a speed the port layer does not know), NotSupported (the port
// did not take the settings), TimedOut (a write or the wait for the transmitter or for input
// did not end in time), Gone (the device went away or the far side of a pseudo-terminal
// closed: a hang-up, or a call that failed with EIO; nothing will work on the port again),
// NotOpen, and System for any other failed call, with its errno. The text is the system's own
// for a failed call.
class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, exclusively, saves its settings and
    // applies raw 8N1 at `baud` with DTR and RTS dropped. A port that is already open is
    // closed first. On failure nothing stays open.
    Result<> open(const std::string& devicePath, std::uint32_t baud);
    // Puts back the saved settings and closes; nothing when no port is open.
    void close();
    bool isOpen() const { return m_fd.valid(); }

    // Drops what was received and not yet read.
    Result<> discardInput();
    // Writes every byte, waiting at most `timeout` for room in the output queue.
    Result<> write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
    // Waits until everything written has left the port, at most `timeout`.
    Result<> waitTransmitted(std::chrono::milliseconds timeout);
    // Takes what has been received, at most out.size() bytes, without waiting; 0 when
    // nothing is there.
    Result<std::size_t> readAvailable(std::span<std::uint8_t> out);
    // Waits at most `timeout` for received bytes; TimedOut when none came in time, Gone at
    // once when the port was hung up (even with bytes left: the device is gone).
    Result<> waitReadable(std::chrono::milliseconds timeout);

private:
    void closeQuietly();

    UniqueFd m_fd;
    std::unique_ptr<termios> m_saved;  // the settings before open(), put back by close()
};

}  // namespace vesk::platform
