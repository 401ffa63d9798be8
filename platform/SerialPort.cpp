/*
 * Maps COM numbers to device paths and drives a terminal device in raw mode through termios.
 * open() prepares a local descriptor and hands it to the object only after the settings have been
 * read back, so the other methods need only check m_fd. The descriptor is non-blocking: write()
 * and waitReadable() wait in pollUntil() against a steady-clock deadline, while waitTransmitted()
 * samples the output queue in a sleep loop.
 */
#include "platform/SerialPort.h"

#include "platform/PollUntil.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace vesk::platform {

namespace {

using Clock = std::chrono::steady_clock;

// termios takes speed codes, not plain numbers, so each rate needs its own case; open() turns an
// empty result into Invalid before it touches the device.
std::optional<speed_t> speedCode(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return std::nullopt;
    }
}

// A failed call, told by the system's own text.
Failure portFailure(FailureKind kind, int code) {
    return {kind, code, ::strerror(code)};
}

// A failed call on an open port. EIO and its kin come from a device that is gone (unplugged,
// or the far side of a pseudo-terminal closed): nothing will work on it again.
Failure callFailure(int code) {
    if (code == EIO || code == ENXIO || code == ENODEV)
        return {FailureKind::Gone, code, std::string("the port went away: ") + ::strerror(code)};
    return portFailure(FailureKind::System, code);
}

Failure notOpen() {
    return {FailureKind::NotOpen, 0, "no port is open"};
}

}  // namespace

SerialPortMap SerialPortMap::fromEnvironment(int highestPort) {
    SerialPortMap map;
    for (int n = 1; n <= highestPort; ++n) {
        const std::string name = "VESK_COM" + std::to_string(n);
        if (const char* value = ::getenv(name.c_str()); value != nullptr && *value != '\0')
            map.setDevice(n, value);
    }
    return map;
}

void SerialPortMap::setDevice(int comNumber, std::string devicePath) {
    m_devices[comNumber] = std::move(devicePath);
}

std::string SerialPortMap::devicePath(int comNumber) const {
    // Checked ahead of the map, so an entry stored under 0 or a negative number is never handed
    // out.
    if (comNumber < 1)
        return {};
    if (const auto it = m_devices.find(comNumber); it != m_devices.end())
        return it->second;
    // COM numbers start at 1 and ttyS numbers at 0: COM3 without an entry gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    close();
}

Result<> SerialPort::open(const std::string& devicePath, std::uint32_t baud) {
    // This comes before the speed check, so a call refused for its speed still closes the port
    // that was open.
    close();
    const auto speed = speedCode(baud);
    if (!speed)
        return Failure{FailureKind::Invalid, 0, "unsupported speed " + std::to_string(baud)};

    // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps the open
    // from waiting for a carrier and lets later reads and writes fail with EAGAIN instead of
    // blocking.
    UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int code = errno;
        return portFailure(code == ENOENT || code == ENXIO || code == ENODEV ? FailureKind::NotFound
                           : code == EBUSY                                   ? FailureKind::Busy
                                                                             : FailureKind::System,
                           code);
    }
    // An ordinary file would open without error, so this is tested before any terminal setting is
    // touched.
    if (::isatty(fd.get()) == 0)
        return Failure{FailureKind::Invalid, 0, devicePath + " is not a terminal"};
    // Taken before any setting changes, so a port locked elsewhere keeps its settings. LOCK_NB
    // makes a held lock fail at once with EWOULDBLOCK, reported as Busy.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        return portFailure(code == EWOULDBLOCK ? FailureKind::Busy : FailureKind::System, code);
    }
    ::ioctl(fd.get(), TIOCEXCL);

    termios saved{};
    if (::tcgetattr(fd.get(), &saved) != 0)
        return portFailure(FailureKind::System, errno);

    termios raw = saved;
    ::cfmakeraw(&raw);
    // cfmakeraw() leaves the stop bits and hardware flow control as they were, so they are cleared
    // here.
    raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    // With both at 0 a read does not wait for a first byte, which discardInput() and
    // readAvailable() rely on.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, *speed);
    ::cfsetospeed(&raw, *speed);
    // On a mismatch the old settings are put back by hand, since m_fd is still unset and close()
    // would do nothing.
    termios check{};
    // tcsetattr() succeeds when any one change was made, so the result is read back.
    if (::tcsetattr(fd.get(), TCSANOW, &raw) != 0 || ::tcgetattr(fd.get(), &check) != 0 ||
        ::cfgetospeed(&check) != *speed || (check.c_cflag & CSIZE) != CS8 ||
        (check.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0 ||
        (check.c_iflag & (IXON | IXOFF)) != 0) {
        ::tcsetattr(fd.get(), TCSANOW, &saved);
        ::ioctl(fd.get(), TIOCNXCL);
        return Failure{FailureKind::NotSupported, 0,
                       "the port did not take raw 8N1 at " + std::to_string(baud)};
    }
    // DTR and RTS are not driven. A pseudo-terminal has no modem lines; that is no error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd.get(), TIOCMBIC, &lines);

    m_saved = std::make_unique<termios>(saved);
    m_fd = std::move(fd);
    return {};
}

void SerialPort::close() {
    if (!m_fd.valid())
        return;
    // Must run while the descriptor is still open. TCSANOW does not wait for queued output, so a
    // caller that needs its last bytes sent at the port's speed calls waitTransmitted() first.
    if (m_saved)
        ::tcsetattr(m_fd.get(), TCSANOW, m_saved.get());
    ::ioctl(m_fd.get(), TIOCNXCL);
    closeQuietly();
}

void SerialPort::closeQuietly() {
    m_fd.reset();
    m_saved.reset();
}

Result<> SerialPort::discardInput() {
    if (!m_fd.valid())
        return notOpen();
    if (::tcflush(m_fd.get(), TCIFLUSH) != 0)
        return callFailure(errno);
    // A pseudo-terminal may still hold bytes on their way in; they are read and dropped.
    std::uint8_t sink[256];
    while (::read(m_fd.get(), sink, sizeof sink) > 0) {
    }
    return {};
}

Result<> SerialPort::write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
    if (!m_fd.valid())
        return notOpen();
    // One deadline covers the whole call, however many partial writes it takes. If 10 bytes are
    // given and the first write takes 4, the next offers the 6 from offset 4.
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return callFailure(errno);
        short revents = 0;
        const PollOutcome waited = pollUntil(m_fd.get(), POLLOUT, deadline, &revents);
        if (waited == PollOutcome::TimedOut)
            return Failure{FailureKind::TimedOut, 0, "the port took no more bytes in time"};
        if (waited == PollOutcome::Failed)
            return portFailure(FailureKind::System, errno);
        // When POLLOUT comes together with an error flag, the loop tries write() once more and
        // lets its errno decide the kind of failure.
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (revents & POLLOUT) == 0)
            return Failure{FailureKind::Gone, 0, "the port went away"};
    }
    return {};
}

Result<> SerialPort::waitTransmitted(std::chrono::milliseconds timeout) {
    if (!m_fd.valid())
        return notOpen();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0)
            return callFailure(errno);
        // The queue is looked at before the clock, so an empty queue succeeds even with a timeout
        // of 0.
        if (queued <= 0)
            return {};
        if (Clock::now() >= deadline)
            return Failure{FailureKind::TimedOut, 0, "the transmitter did not empty in time"};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Result<std::size_t> SerialPort::readAvailable(std::span<std::uint8_t> out) {
    if (!m_fd.valid())
        return notOpen();
    if (out.empty())
        return std::size_t{0};
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), out.data(), out.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        // An empty input queue shows up as EAGAIN or as 0 bytes; both are reported as success with
        // size 0.
        if (errno == EAGAIN)
            return std::size_t{0};
        return callFailure(errno);
    }
}

Result<> SerialPort::waitReadable(std::chrono::milliseconds timeout) {
    if (!m_fd.valid())
        return notOpen();
    short revents = 0;
    const PollOutcome waited = pollUntil(m_fd.get(), POLLIN, Clock::now() + timeout, &revents);
    if (waited == PollOutcome::TimedOut)
        return Failure{FailureKind::TimedOut, 0, "nothing came in time"};
    if (waited == PollOutcome::Failed)
        return portFailure(FailureKind::System, errno);
    // A terminal that was hung up reads as 0 bytes, just like one with nothing yet, and
    // polls ready at once every time: a hang-up or an error ends the port even when POLLIN
    // comes with it, or its reader would spin until its deadline.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return Failure{FailureKind::Gone, 0, "the port went away"};
    return {};
}

}  // namespace vesk::platform
