/*
 * Exercises device reading without hardware: plain files stand for nodes in a folder, /dev/null
 * for a node that answers no input queries, and FIFOs for a live event stream. In the stream tests
 * rawEvent builds kernel records, a writer puts their bytes into the FIFO, and InputDevice turns
 * them into InputEvent values. The device must open the FIFO before the writer does, because a
 * non-blocking open for writing fails when nobody reads. Failures come back as a Result with a
 * kind, while a lack of data is an ordinary read status. The folder watch is tested apart from the
 * devices.
 */
#include "platform/InputDevice.h"
#include "platform/KeyboardDevices.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace vesk::platform {
namespace {

class InputDeviceTest : public ::testing::Test {
protected:
    test::TempDir m_tmp;
    // Built from m_tmp, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string m_dir = m_tmp.path().string();
};

// The fixed stamp of 12 s and 345 us must come out as 12 * 1,000,000 + 345 = 12,000,345 in timeUs.
input_event rawEvent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event raw{};
    raw.input_event_sec = 12;
    raw.input_event_usec = 345;
    raw.type = type;
    raw.code = code;
    raw.value = value;
    return raw;
}

// Sorted as text, event10 would come before event2. Names without a number after event are left
// out, and a missing folder gives an empty list.
TEST_F(InputDeviceTest, ListsEventNodesInNumberOrder) {
    for (const char* name : {"event10", "event2", "event0", "eventx", "mouse0", "event", "js0"})
        std::ofstream(m_dir + "/" + name) << "";
    const std::vector<std::string> expected = {m_dir + "/event0", m_dir + "/event2",
                                               m_dir + "/event10"};
    EXPECT_EQ(InputDevice::listEventDevices(m_dir), expected);
    EXPECT_TRUE(InputDevice::listEventDevices(m_dir + "/missing").empty());
}

// Reading a device that never opened reports Gone, the same kind as an unplugged one.
TEST_F(InputDeviceTest, OpenFailureKeepsTheReason) {
    InputDevice device;
    const Result<> opened = device.open(m_dir + "/event0");
    EXPECT_EQ(opened.kind(), FailureKind::NotFound);
    EXPECT_EQ(opened.errorNumber(), ENOENT);
    EXPECT_FALSE(device.isOpen());
    InputEvent event;
    EXPECT_EQ(device.read(event).kind(), FailureKind::Gone);
}

// open accepts any node that can be opened, so the queries have to cope with one that does not
// understand them. They answer with empty results; grab is the one here that reports the system
// error.
TEST_F(InputDeviceTest, QueriesOnANodeThatIsNoInputDeviceGiveNothing) {
    InputDevice device;
    ASSERT_TRUE(device.open("/dev/null"));
    EXPECT_EQ(device.name(), "");
    EXPECT_FALSE(device.id().has_value());
    EXPECT_FALSE(device.hasEventType(EV_KEY));
    EXPECT_TRUE(device.keyCodes().empty());
    EXPECT_TRUE(device.absAxes().empty());
    EXPECT_TRUE(device.pressedKeys().empty());
    EXPECT_FALSE(device.absInfo(ABS_X).has_value());
    const Result<> grabbed = device.grab(true);
    EXPECT_EQ(grabbed.kind(), FailureKind::System);
    EXPECT_NE(grabbed.errorNumber(), 0);
}

// A pipe stands in for the device node: the kernel hands out whole events, a stream may
// split them, and the end of the stream counts as an unplugged device.
TEST_F(InputDeviceTest, ReadsEventsWithoutWaitingAndReportsTheEnd) {
    const std::string fifo = m_dir + "/event0";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    InputDevice device;
    // No writer exists yet, and a blocking open of a FIFO would wait for one, so open has to be
    // non-blocking.
    ASSERT_TRUE(device.open(fifo));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    InputEvent event;
    // An empty FIFO with a writer attached is NoData, not the end of the stream.
    EXPECT_EQ(*device.read(event), InputReadStatus::NoData);

    const input_event first = rawEvent(EV_ABS, ABS_X, -300);
    const input_event second = rawEvent(EV_KEY, BTN_TRIGGER, 1);
    const auto* firstBytes = reinterpret_cast<const char*>(&first);
    // The device must keep these 10 bytes across the NoData read. If it dropped them, the rest of
    // the record would be decoded out of step.
    ASSERT_EQ(::write(writer, firstBytes, 10), 10);
    EXPECT_EQ(*device.read(event), InputReadStatus::NoData);  // half an event
    ASSERT_EQ(::write(writer, firstBytes + 10, sizeof(first) - 10),
              static_cast<ssize_t>(sizeof(first) - 10));
    ASSERT_EQ(::write(writer, &second, sizeof(second)), static_cast<ssize_t>(sizeof(second)));

    // Two whole records are waiting now; each read hands out one, in the order written.
    ASSERT_EQ(*device.read(event), InputReadStatus::Event);
    EXPECT_EQ(event.type, EV_ABS);
    EXPECT_EQ(event.code, ABS_X);
    EXPECT_EQ(event.value, -300);
    EXPECT_EQ(event.timeUs, 12'000'345);
    ASSERT_EQ(*device.read(event), InputReadStatus::Event);
    EXPECT_EQ(event.type, EV_KEY);
    EXPECT_EQ(event.code, BTN_TRIGGER);
    EXPECT_EQ(event.value, 1);
    EXPECT_EQ(*device.read(event), InputReadStatus::NoData);

    ::close(writer);
    EXPECT_EQ(device.read(event).kind(), FailureKind::Gone);
}

// Any file can be given as a device, so a time stamp may hold any bytes: one beyond the range
// of microseconds saturates instead of overflowing.
TEST_F(InputDeviceTest, EventTimesBeyondTheRangeSaturate) {
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t seconds;
        std::int64_t micros;
        std::int64_t timeUs;
    };
    // Max / 1,000,000 is 9,223,372,036,854 and the remainder is 775,807, so the third row gives
    // exactly Max and the fourth is the first to overflow. The rows with Max or Min seconds
    // overflow in the multiplication, the last two in the addition.
    const Case cases[] = {
        {12, 345, 12'000'345},
        {-1, 0, -1'000'000},
        {Max / 1'000'000, Max % 1'000'000, Max},
        {Max / 1'000'000, Max % 1'000'000 + 1, Max},
        {Max, 0, Max},
        {Min, 0, Min},
        {1, Max, Max},
        {-1, Min, Min},
    };
    const std::string fifo = m_dir + "/event0";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    InputDevice device;
    ASSERT_TRUE(device.open(fifo));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.micros) + " us");
        input_event raw = rawEvent(EV_KEY, BTN_TRIGGER, 1);
        raw.input_event_sec = c.seconds;
        raw.input_event_usec = c.micros;
        ASSERT_EQ(::write(writer, &raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
        InputEvent event;
        ASSERT_EQ(*device.read(event), InputReadStatus::Event);
        EXPECT_EQ(event.timeUs, c.timeUs);
        EXPECT_EQ(event.code, BTN_TRIGGER);
    }
    ::close(writer);
}

TEST_F(InputDeviceTest, MovingHandsOverTheDescriptor) {
    InputDevice first;
    ASSERT_TRUE(first.open("/dev/null"));
    const int fd = first.fd();
    InputDevice second(std::move(first));
    // A moved-from device must report itself closed, or two objects would close the same
    // descriptor.
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.fd(), fd);
    EXPECT_EQ(second.path(), "/dev/null");
    InputDevice third;
    third = std::move(second);
    EXPECT_EQ(third.fd(), fd);
    third.close();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed, not leaked
}

TEST_F(InputDeviceTest, FolderWatchSeesNodesComeAndGo) {
    DeviceFolderWatch watch;
    ASSERT_TRUE(watch.open(m_dir));
    EXPECT_FALSE(watch.takeChanges());
    std::ofstream(m_dir + "/event7") << "";
    EXPECT_TRUE(watch.takeChanges());
    // Creating and closing a file can raise several notifications; the call before this one must
    // have consumed them all.
    EXPECT_FALSE(watch.takeChanges()) << "one change is reported once";
    // A change of permissions counts as well, so a node that becomes readable only after it
    // appears is noticed.
    ASSERT_EQ(chmod((m_dir + "/event7").c_str(), 0600), 0);
    EXPECT_TRUE(watch.takeChanges());
    std::filesystem::remove(m_dir + "/event7");
    EXPECT_TRUE(watch.takeChanges());

    DeviceFolderWatch missing;
    const Result<> opened = missing.open(m_dir + "/none");
    // The same ENOENT is NotFound from InputDevice::open but System here.
    EXPECT_EQ(opened.kind(), FailureKind::System);
    EXPECT_EQ(opened.errorNumber(), ENOENT);
    EXPECT_FALSE(missing.takeChanges());
}

}  // namespace
}  // namespace vesk::platform
