// The serial port on real pseudo-terminals: the test holds the master side.
#include "platform/SerialPort.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the port under test opens the slave by its path while the test plays the
// device on the master. If a step of the constructor fails, keeper stays invalid.
struct Pty {
    Pty() {
        // Non-blocking, so that readMaster() returns at once when nothing has arrived. O_NOCTTY
        // keeps the terminal from becoming the controlling one of the test process.
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
            return;
        slavePath = ::ptsname(master.get());
        // An open slave keeps the pair alive between the port's opens, as a board would.
        keeper.reset(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    }
    // Terminal settings belong to the device and not to a descriptor, so keeper sees what the port
    // has set through its own.
    termios settings() const {
        termios t{};
        ::tcgetattr(keeper.get(), &t);
        return t;
    }
    // Gives what is there now, at most 256 bytes, and an empty vector when there is nothing or the
    // read fails. Callers have to poll and collect.
    std::vector<std::uint8_t> readMaster() const {
        std::vector<std::uint8_t> got(256);
        const ssize_t n = ::read(master.get(), got.data(), got.size());
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    }
    UniqueFd master;
    UniqueFd keeper;
    std::string slavePath;
};

TEST(SerialPort, OpensRaw8N1AtTheSpeedAndPutsTheOldSettingsBack) {
    Pty pty;
    ASSERT_TRUE(pty.keeper.valid());
    termios before = pty.settings();
    ::cfsetispeed(&before, B2400);
    ::cfsetospeed(&before, B2400);
    // Echo, line mode, seven bits and parity are the opposite of what the port needs, so open()
    // has something to change and close() something to restore.
    before.c_lflag |= ECHO | ICANON;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
    ASSERT_EQ(::tcsetattr(pty.keeper.get(), TCSANOW, &before), 0);
    // Read back instead of reusing before: the terminal driver may adjust what it was asked for,
    // and only the settings really in force can be expected again after close().
    const termios saved = pty.settings();

    // The second round starts from the settings that the first one restored, so a port that left
    // something behind would show there too.
    for (const std::uint32_t baud : {9600u, 19200u}) {
        SerialPort port;
        const Result<> opened = port.open(pty.slavePath, baud);
        ASSERT_TRUE(opened) << opened.text();
        const termios during = pty.settings();
        EXPECT_EQ(::cfgetospeed(&during), baud == 9600 ? B9600 : B19200);
        EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        EXPECT_EQ(during.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(during.c_oflag & OPOST, 0u);
        port.close();
        const termios after = pty.settings();
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&saved));
        EXPECT_EQ(after.c_cflag, saved.c_cflag);
        EXPECT_EQ(after.c_lflag, saved.c_lflag);
        EXPECT_EQ(after.c_iflag, saved.c_iflag);
    }
}

TEST(SerialPort, DestructionAlsoPutsTheSettingsBack) {
    Pty pty;
    const termios saved = pty.settings();
    {
        SerialPort port;
        ASSERT_TRUE(port.open(pty.slavePath, 19200));
    }
    // The port was never closed by hand: leaving the block above is what restores the settings.
    EXPECT_EQ(pty.settings().c_lflag, saved.c_lflag);
}

TEST(SerialPort, IsExclusiveUntilClosed) {
    Pty pty;
    SerialPort first;
    ASSERT_TRUE(first.open(pty.slavePath, 9600));
    SerialPort second;
    const Result<> refused = second.open(pty.slavePath, 9600);
    EXPECT_EQ(refused.kind(), FailureKind::Busy);
    EXPECT_FALSE(refused.text().empty());
    // A refused open must leave the object closed, so that the same object can be used again once
    // the first port lets go.
    EXPECT_FALSE(second.isOpen());
    first.close();
    const Result<> opened = second.open(pty.slavePath, 9600);
    EXPECT_TRUE(opened) << opened.text();
}

TEST(SerialPort, RefusesWhatIsNoPort) {
    test::TempDir dir;
    const auto file = dir.path() / "plain";
    std::ofstream(file) << "x";
    SerialPort port;
    const Result<> missing = port.open((dir.path() / "missing").string(), 9600);
    EXPECT_EQ(missing.kind(), FailureKind::NotFound);
    EXPECT_EQ(missing.errorNumber(), ENOENT);
    // A plain file can be opened, but it is no terminal, so the answer is Invalid and not
    // NotFound.
    EXPECT_EQ(port.open(file.string(), 9600).kind(), FailureKind::Invalid);
    Pty pty;
    // The path is a good terminal here, so only the speed can be the reason for the refusal.
    const Result<> speed = port.open(pty.slavePath, 12345);
    EXPECT_EQ(speed.kind(), FailureKind::Invalid);
    EXPECT_EQ(speed.text(), "unsupported speed 12345");
    EXPECT_FALSE(port.isOpen());
    std::uint8_t b[1];
    const Result<std::size_t> unread = port.readAvailable(b);
    EXPECT_EQ(unread.kind(), FailureKind::NotOpen);
    // The missing byte count cannot be mistaken for 0: reading it throws.
    EXPECT_THROW((void)unread.value(), BadResultAccess);
    const std::uint8_t out[] = {0x5A};
    // The port is still closed after three failed opens, and each call has to say so instead of
    // waiting out its 10 ms.
    for (const Result<>& r : {port.discardInput(), port.write(out, 10ms),
                              port.waitTransmitted(10ms), port.waitReadable(10ms)})
        EXPECT_EQ(r.kind(), FailureKind::NotOpen);
}

TEST(SerialPort, CarriesBytesBothWaysAndDropsUnreadInput) {
    Pty pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slavePath, 19200));
    // 0x03 is usually the interrupt character of a terminal and the 0x0A below ends a line, so
    // both arrays would suffer if the port were not in raw mode.
    const std::uint8_t out[] = {0xFF, 0x02, 0x30, 0x30, 0x03};
    ASSERT_TRUE(port.write(out, 500ms));
    EXPECT_TRUE(port.waitTransmitted(500ms));
    // The bytes may arrive in several pieces, so they are collected until all five are there.
    std::vector<std::uint8_t> seen;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto got = pty.readMaster();
        seen.insert(seen.end(), got.begin(), got.end());
        return seen.size() >= 5;
    }));
    EXPECT_EQ(seen, std::vector<std::uint8_t>(std::begin(out), std::end(out)));

    const std::uint8_t answer[] = {0x02, 0x00, 0x0A};
    ASSERT_EQ(::write(pty.master.get(), answer, 3), 3);
    ASSERT_TRUE(port.waitReadable(2000ms));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(test::waitUntil([&] {
        std::uint8_t b[8];
        const auto n = port.readAvailable(b);
        // A read may succeed with 0 bytes when the rest has not arrived yet, and the loop then
        // simply tries again.
        if (n)
            got.insert(got.end(), b, b + *n);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(answer), std::end(answer)));

    ASSERT_EQ(::write(pty.master.get(), answer, 3), 3);
    ASSERT_TRUE(port.waitReadable(2000ms));
    ASSERT_TRUE(port.discardInput());
    std::uint8_t b[8];
    const Result<std::size_t> none = port.readAvailable(b);
    ASSERT_TRUE(none) << none.text();
    // An open port with nothing to read gives a success of 0 bytes, not a failure.
    EXPECT_EQ(*none, 0u);
}

TEST(SerialPort, WaitsAreBounded) {
    Pty pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slavePath, 9600));
    // A wait may end late, never early: short timeouts show a wait cut to whole
    // milliseconds on an idle machine, where poll() returns right on time.
    for (const auto timeout : {1ms, 2ms, 5ms, 80ms}) {
        // Repeated because a wait that ends early by part of a millisecond may pass a single round
        // by chance.
        for (int round = 0; round < 5; ++round) {
            const auto begun = std::chrono::steady_clock::now();
            EXPECT_EQ(port.waitReadable(timeout).kind(), FailureKind::TimedOut);
            EXPECT_GE(std::chrono::steady_clock::now() - begun, timeout)
                << timeout.count() << " ms";
        }
    }

    // Nobody reads the master: once its buffer is full a write must give up in time.
    std::vector<std::uint8_t> block(4096, 0x55);
    const auto start = std::chrono::steady_clock::now();
    Result<> written;
    // Up to 1000 blocks of 4096 bytes, about 4 MB, to fill the buffer whatever its size. The loop
    // ends at the first write that fails.
    for (int i = 0; i < 1000 && written; ++i)
        written = port.write(block, 100ms);
    EXPECT_EQ(written.kind(), FailureKind::TimedOut);
    // Far above the 100 ms given to one write, so a slow machine passes and a write that hangs for
    // long does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The far side closes (a board unplugged) in the middle of an answer: every wait says Gone at
// once however long it was given, instead of "readable" with nothing to read, and so do the
// calls that need the device.
TEST(SerialPort, AHungUpPortIsGoneAtOnce) {
    Pty pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slavePath, 19200));
    const std::uint8_t half[] = {0x02, 0x12};
    ASSERT_EQ(::write(pty.master.get(), half, 2), 2);
    // Closes the only descriptor of the master side, which hangs up the slave. The keeper holds
    // just the slave and cannot prevent it.
    pty.master.reset();
    // The hang-up has to be reported each time, not only by the first call that meets it.
    for (int round = 0; round < 3; ++round) {
        const auto begun = std::chrono::steady_clock::now();
        const Result<> waited = port.waitReadable(60000ms);
        EXPECT_EQ(waited.kind(), FailureKind::Gone) << waited.text();
        // Half of the 60 seconds granted: a wait that ran to its timeout would fail here, while a
        // slow machine still passes.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 30000ms);
        std::uint8_t b[8];
        const Result<std::size_t> got = port.readAvailable(b);
        // Both no bytes and Gone are accepted, since the wait has already reported the hang-up.
        // The two bytes sent before it must not turn up as an answer.
        EXPECT_TRUE(got ? *got == 0 : got.kind() == FailureKind::Gone) << got.text();
    }
    EXPECT_EQ(port.discardInput().kind(), FailureKind::Gone);
    const std::uint8_t out[] = {0x40};
    EXPECT_EQ(port.write(out, 100ms).kind(), FailureKind::Gone);
    EXPECT_EQ(port.waitTransmitted(100ms).kind(), FailureKind::Gone);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(SerialPortMap, MapsComNumbersToDevices) {
    SerialPortMap map;
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 becomes ttyS2. There is no COM0, which
    // gives an empty path.
    EXPECT_EQ(map.devicePath(1), "/dev/ttyS0");
    EXPECT_EQ(map.devicePath(3), "/dev/ttyS2");
    EXPECT_EQ(map.devicePath(0), "");
    map.setDevice(3, "/dev/pts/9");
    EXPECT_EQ(map.devicePath(3), "/dev/pts/9");

    ::setenv("VESK_COM5", "/tmp/board", 1);
    // The variables are read during this call, so removing the variable afterwards does not change
    // the map.
    const SerialPortMap fromEnv = SerialPortMap::fromEnvironment();
    ::unsetenv("VESK_COM5");
    EXPECT_EQ(fromEnv.devicePath(5), "/tmp/board");
    // A port without a variable of its own keeps the default device.
    EXPECT_EQ(fromEnv.devicePath(4), "/dev/ttyS3");
}

}  // namespace
}  // namespace vesk::platform
