/*
 * Creates a pseudo-terminal pair and moves bytes through its master side without blocking. open()
 * must succeed before the other calls have descriptors to work on; waitForInput() then sleeps
 * until a master is readable, and read() fetches the bytes. The slave descriptor is held as well,
 * and slaveBaud() reads the line settings through it.
 */
#include "platform/PseudoTerminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

std::optional<std::uint32_t> baudOf(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<> PseudoTerminal::open() {
    // Takes errno first, because the resets that follow may overwrite it.
    auto fail = [&](const char* step) {
        Failure failure = systemFailure(step, errno);
        m_slave.reset();
        m_master.reset();
        return failure;
    };
    m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_master.valid())
        return fail("posix_openpt");
    // The slave cannot be opened until it has been granted and unlocked.
    if (::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0)
        return fail("unlockpt");
    char name[128];
    if (::ptsname_r(m_master.get(), name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = name;
    m_slave.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_slave.valid())
        return fail("open slave");
    termios t{};
    if (::tcgetattr(m_slave.get(), &t) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(m_slave.get(), TCSANOW, &t) != 0)
        return fail("tcsetattr");
    return {};
}

void PseudoTerminal::close() {
    m_slave.reset();
    m_master.reset();
}

std::optional<std::size_t> PseudoTerminal::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(m_master.get(), out.data(), out.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        // EAGAIN only means that no bytes are waiting, since the master is non-blocking.
        if (errno == EAGAIN || errno == EIO)  // EIO: no slave open besides ours
            return 0;
        return std::nullopt;
    }
}

// A full buffer also gives false, as the master does not block; a first part of the bytes may have
// been handed over by then.
bool PseudoTerminal::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Line settings belong to the terminal, not to one descriptor, so our own slave descriptor shows
// the speed set through another open. Speeds outside baudOf()'s table give nothing.
std::optional<std::uint32_t> PseudoTerminal::slaveBaud() const {
    termios t{};
    if (::tcgetattr(m_slave.get(), &t) != 0)
        return std::nullopt;
    return baudOf(::cfgetospeed(&t));
}

// Does not tell which terminal woke it: call read() on each, which gives 0 for those without
// bytes.
void waitForInput(const std::vector<PseudoTerminal*>& terminals,
                  std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (PseudoTerminal* t : terminals)
        fds.push_back({t->m_master.get(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

}  // namespace vesk::platform
