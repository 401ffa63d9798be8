/*
 * Tests joystick detection, axis scaling and the joystick source. Fixture tests use scripted
 * nodes: access() gives the source functions that list and open what is in m_nodes, while plug()
 * and unplug() change that map. An opened device shares its node with the test, so events or state
 * set later are seen by the next read. Time comes from a manual clock, which has to be advanced by
 * the search interval before the source looks for devices again. The last two tests use the
 * system's own calls instead.
 */
#include "peripherals/common/EvdevJoystickSource.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <map>
#include <memory>

namespace vesk {
namespace {

namespace ev = platform::evdev;
using platform::AbsAxisInfo;
using platform::InputEvent;
using platform::InputReadStatus;

constexpr std::uint16_t kKeyA = 30;
constexpr std::uint16_t kBtnTouch = 0x14a;
constexpr std::uint16_t kBtnLeft = 0x110;
constexpr std::uint16_t kBtnTrigger = 0x120;
constexpr std::uint16_t kBtnThumb = 0x121;

// The value is the axis position at the time the capabilities are read, from which a source takes
// its starting state.
AbsAxisInfo range(std::int32_t minimum, std::int32_t maximum, std::int32_t value = 0) {
    AbsAxisInfo info;
    info.minimum = minimum;
    info.maximum = maximum;
    info.value = value;
    return info;
}

// A device node as the tests script it: what it offers and what reading it gives.
struct FakeNode {
    // Handed out afresh on each caps() call, so a test can change the state of a device that is
    // already open.
    InputDeviceCaps caps;
    std::deque<InputEvent> events;
    bool unplugged = false;
    int openError = 0;  // the node may not be opened: this error number
    // Counts successful opens only; an attempt refused through openError leaves it unchanged.
    int opens = 0;
};

// A handle on a node that the test goes on scripting. Shared ownership keeps the node alive after
// unplug() has removed it from the map.
class FakeDevice final : public JoystickDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeNode> node) : m_node(std::move(node)) {}
    InputDeviceCaps caps() override { return m_node->caps; }
    platform::Result<InputReadStatus> read(InputEvent& event) override {
        // Checked before the queue, so events still waiting in an unplugged node are not
        // delivered.
        if (m_node->unplugged)
            return platform::Failure{platform::FailureKind::Gone, 0, "unplugged"};
        if (m_node->events.empty())
            return InputReadStatus::NoData;
        event = m_node->events.front();
        m_node->events.pop_front();
        return InputReadStatus::Event;
    }

private:
    std::shared_ptr<FakeNode> m_node;
};

class EvdevJoystickSourceTest : public ::testing::Test {
protected:
    JoystickDeviceAccess access() {
        JoystickDeviceAccess access;
        // Both functions capture the fixture, so a source built on them must not outlive it; the
        // tests keep their sources as locals.
        access.list = [this] {
            std::vector<std::string> paths;
            for (const auto& [path, node] : m_nodes)
                paths.push_back(path);
            return paths;
        };
        access.open = [this](const std::string& path,
                             int& error) -> std::unique_ptr<JoystickDevice> {
            const auto it = m_nodes.find(path);
            if (it == m_nodes.end() || it->second->unplugged) {
                // The same error number that the system gives for a path that does not exist.
                error = ENOENT;
                return nullptr;
            }
            if (it->second->openError != 0) {
                error = it->second->openError;
                return nullptr;
            }
            ++it->second->opens;
            return std::make_unique<FakeDevice>(it->second);
        };
        return access;
    }
    // Returns the node so that a test can queue events or set an open error afterwards. Plugging
    // in at a path already in use replaces the node there.
    std::shared_ptr<FakeNode> plug(const std::string& path, InputDeviceCaps caps) {
        auto node = std::make_shared<FakeNode>();
        node->caps = std::move(caps);
        m_nodes[path] = node;
        return node;
    }
    void unplug(const std::string& path) {
        // The flag comes before the erase: a source that has the device open gets Gone from its
        // next read, while a new search no longer finds the path.
        m_nodes[path]->unplugged = true;
        m_nodes.erase(path);
    }
    static InputDeviceCaps joystickCaps() {
        InputDeviceCaps caps;
        caps.keyCodes = {kBtnTrigger, kBtnThumb};
        // The start positions are about the middle of X, the minimum of Y and the maximum of Z,
        // which scale to 32896, 0 and 65535.
        caps.axes = {{ev::AbsX, range(0, 255, 128)},
                     {ev::AbsY, range(-512, 511, -512)},
                     {ev::AbsZ, range(0, 1023, 1023)}};
        return caps;
    }

    ManualClock m_clock;
    std::map<std::string, std::shared_ptr<FakeNode>> m_nodes;  // ordered like the real list
};

TEST(JoystickLayoutTest, ScalesAxesToTheFullRange) {
    struct Case {
        AbsAxisInfo range;
        std::int32_t value;
        std::uint32_t expected;
    };
    // The minimum maps to 0 and the maximum to 65535: 128 in 0..255 gives 128 * 65535 / 255 =
    // 32896. Values outside the range are clamped, so 300 gives 65535 and -5 gives 0. The last
    // range spans 2^32 - 1, more than a signed 32-bit difference can hold.
    const Case cases[] = {
        {range(-32768, 32767), 0, 32768},
        {range(-32768, 32767), -32768, 0},
        {range(-32768, 32767), 32767, 65535},
        {range(0, 255), 128, 32896},
        {range(0, 255), 300, 65535},
        {range(0, 255), -5, 0},
        {range(7, 7), 7, 32767},  // empty range
        {range(-2147483647 - 1, 2147483647), 2147483647, 65535},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaleAxis(c.value, c.range), c.expected)
            << c.range.minimum << ".." << c.range.maximum << " value " << c.value;
    }
}

TEST(JoystickLayoutTest, TellsJoysticksFromOtherDevices) {
    InputDeviceCaps keyboard;
    keyboard.keyCodes = {kKeyA};
    InputDeviceCaps touchpad;
    touchpad.keyCodes = {kBtnLeft, kBtnTouch};
    touchpad.axes = {{ev::AbsX, range(0, 1000)}, {ev::AbsY, range(0, 800)}};
    InputDeviceCaps gamepad;
    gamepad.keyCodes = {kKeyA, 0x130, 0x131, 0x2c0, kBtnTrigger};
    gamepad.axes = {
        {ev::AbsX, range(0, 255)}, {ev::AbsY, range(0, 255)}, {ev::AbsThrottle, range(0, 255)}};

    // X and Y axes alone do not make a joystick: the touchpad has both and is refused unless the
    // second argument says that it was named. The keyboard is refused either way.
    EXPECT_FALSE(joystickLayout(keyboard, false));
    EXPECT_FALSE(joystickLayout(touchpad, false));
    EXPECT_TRUE(joystickLayout(touchpad, true));   // the user named it
    EXPECT_FALSE(joystickLayout(keyboard, true));  // no axes at all

    const auto layout = joystickLayout(gamepad, false);
    ASSERT_TRUE(layout);
    // Buttons in code order; key codes below the button range are no buttons.
    EXPECT_EQ(layout->buttonCodes, (std::vector<std::uint16_t>{0x130, 0x131, 0x2c0, kBtnTrigger}));
    // This gamepad has no AbsZ, so its throttle axis serves as Z.
    EXPECT_EQ(layout->zCode, ev::AbsThrottle);
}

TEST(JoystickLayoutTest, KeepsAtMost32Buttons) {
    InputDeviceCaps caps;
    caps.axes = {{ev::AbsX, range(0, 255)}, {ev::AbsY, range(0, 255)}};
    // The two loops add 32 codes, 0x120 to 0x13f, and then 8 more from 0x2c0. Of these 40 the
    // first 32 are kept, so the last one is 0x13f.
    for (std::uint16_t code = 0x120; code < 0x140; ++code)
        caps.keyCodes.push_back(code);
    for (std::uint16_t code = 0x2c0; code < 0x2c8; ++code)
        caps.keyCodes.push_back(code);
    const auto layout = joystickLayout(caps, false);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->buttonCodes.size(), 32u);
    EXPECT_EQ(layout->buttonCodes.back(), 0x13f);
    // Only X and Y are offered here; a missing Z leaves the field empty and does not spoil the
    // layout.
    EXPECT_FALSE(layout->z);
}

TEST_F(EvdevJoystickSourceTest, FindsTheFirstJoystickAndStartsFromItsState) {
    InputDeviceCaps keyboard;
    keyboard.keyCodes = {kKeyA};
    plug("/dev/input/event0", keyboard);
    InputDeviceCaps caps = joystickCaps();
    // A button already held when the device is opened must show in the first reading, although no
    // event reports it. kBtnThumb is the second button code and therefore bit 1, 0b10.
    caps.pressedKeys = {kBtnThumb};
    plug("/dev/input/event3", caps);
    plug("/dev/input/event4", joystickCaps());

    EvdevJoystickSource source(m_clock, access());
    const auto reading = source.read();
    ASSERT_TRUE(reading);
    // event0 is listed first but is a keyboard, and event4 is a joystick but comes after event3.
    EXPECT_EQ(source.devicePath(), "/dev/input/event3");
    EXPECT_EQ(reading->x, 32896u);
    EXPECT_EQ(reading->y, 0u);
    EXPECT_EQ(reading->z, 65535u);
    EXPECT_EQ(reading->buttons, 0b10u);
}

TEST_F(EvdevJoystickSourceTest, FollowsEventsAndNumbersButtonsInCodeOrder) {
    const auto node = plug("/dev/input/event1", joystickCaps());
    EvdevJoystickSource source(m_clock, access());
    // The first read opens the device and takes its starting state; the events queued below are
    // then changes to that state.
    ASSERT_TRUE(source.read());
    // One read() works through the whole queue. X at 255 of 255 gives 65535 and Z at 0 gives 0;
    // the trigger goes down and up again, which leaves only the thumb button, bit 1.
    node->events = {{0, ev::EvAbs, ev::AbsX, 255},  {0, ev::EvKey, kBtnThumb, 1},
                    {0, ev::EvKey, kBtnTrigger, 1}, {0, ev::EvKey, kBtnTrigger, 0},
                    {0, ev::EvKey, kKeyA, 1},  // not a button of this device
                    {0, ev::EvAbs, ev::AbsZ, 0},    {0, ev::EvSyn, ev::SynReport, 0}};
    const auto reading = source.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->x, 65535u);
    EXPECT_EQ(reading->z, 0u);
    EXPECT_EQ(reading->buttons, 0b10u);  // button 2 held, button 1 released again
}

TEST_F(EvdevJoystickSourceTest, AfterLostEventsRereadsTheState) {
    const auto node = plug("/dev/input/event1", joystickCaps());
    EvdevJoystickSource source(m_clock, access());
    ASSERT_TRUE(source.read());
    // This is the state that the source must fetch anew after SynDropped. X at 0 gives 0, whereas
    // applying the stale event below would give 65535; the held trigger is bit 0.
    node->caps.axes[ev::AbsX].value = 0;
    node->caps.pressedKeys = {kBtnTrigger};
    node->events = {{0, ev::EvSyn, ev::SynDropped, 0},
                    {0, ev::EvAbs, ev::AbsX, 255},  // part of the broken packet: ignored
                    {0, ev::EvSyn, ev::SynReport, 0}};
    const auto reading = source.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->x, 0u);
    EXPECT_EQ(reading->buttons, 0b01u);
}

TEST_F(EvdevJoystickSourceTest, UnpluggedAndPluggedInAgainLater) {
    EvdevJoystickSource source(m_clock, access());
    EXPECT_FALSE(source.read());  // nothing there at start

    plug("/dev/input/event2", joystickCaps());
    // The failed read at the start counts as a search, so the next one is due 1000 ms later: 999
    // is too early, and one more is enough.
    m_clock.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(source.read());  // not looked for again within a second
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(source.read());
    EXPECT_EQ(source.devicePath(), "/dev/input/event2");

    unplug("/dev/input/event2");
    // The loss shows at once: the read fails and the path is cleared, without waiting for the
    // clock.
    EXPECT_FALSE(source.read());
    EXPECT_EQ(source.devicePath(), "");
    const auto node = plug("/dev/input/event5", joystickCaps());
    // The clock has not moved since the loss, so the new joystick is missed after 500 ms and found
    // after 1000 ms.
    m_clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(source.read());
    m_clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(source.read());
    EXPECT_EQ(source.devicePath(), "/dev/input/event5");
    // The reads before the interval was over must not have opened the new node, and the successful
    // one opens it just once.
    EXPECT_EQ(node->opens, 1);
}

TEST_F(EvdevJoystickSourceTest, ConfiguredDeviceIsTheOnlyOneUsed) {
    plug("/dev/input/event0", joystickCaps());
    InputDeviceCaps tablet;
    // The tablet has no buttons and no Z, yet it is used because it was named. X at 4095 of 4095
    // gives 65535.
    tablet.axes = {{ev::AbsX, range(0, 4095, 4095)}, {ev::AbsY, range(0, 4095)}};
    plug("/dev/input/event7", tablet);

    EvdevJoystickSource source(m_clock, access(), "/dev/input/event7");
    const auto reading = source.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(source.devicePath(), "/dev/input/event7");
    EXPECT_EQ(reading->x, 65535u);
    EXPECT_EQ(reading->z, 32767u);  // no Z axis: the centre

    EvdevJoystickSource missing(m_clock, access(), "/dev/input/event9");
    EXPECT_FALSE(missing.read());
    // Neither source may fall back to the ordinary joystick at event0, not even the one whose own
    // device is missing.
    EXPECT_EQ(m_nodes["/dev/input/event0"]->opens, 0);
}

TEST_F(EvdevJoystickSourceTest, DevicesThatMayNotBeOpenedAreReportedAsRefusedAccess) {
    EvdevJoystickSource source(m_clock, access());
    // This read performs the first search on an empty map, so the clock must advance by the
    // interval before the nodes plugged in below are noticed.
    EXPECT_FALSE(source.read());
    EXPECT_EQ(source.access(), JoystickAccess::NotFound);
    EXPECT_EQ(source.accessProblem(), "");

    plug("/dev/input/event4", joystickCaps())->openError = EACCES;
    plug("/dev/input/event6", joystickCaps())->openError = EIO;  // no permission matter
    m_clock.advance(EvdevJoystickSource::kSearchInterval);
    EXPECT_FALSE(source.read());
    EXPECT_EQ(source.access(), JoystickAccess::NoPermission);
    // Of the two nodes that fail to open, only the one refused with EACCES is named.
    EXPECT_EQ(source.accessProblem(), "/dev/input/event4: отказано в доступе");

    // Another joystick that may be opened is used, and all is well.
    plug("/dev/input/event5", joystickCaps());
    m_clock.advance(EvdevJoystickSource::kSearchInterval);
    EXPECT_TRUE(source.read());
    EXPECT_EQ(source.access(), JoystickAccess::Ready);
    EXPECT_EQ(source.accessProblem(), "");

    // Naming the refused device gives NoPermission as well, not DeviceUnusable, even though event5
    // could be used.
    EvdevJoystickSource configured(m_clock, access(), "/dev/input/event4");
    EXPECT_FALSE(configured.read());
    EXPECT_EQ(configured.access(), JoystickAccess::NoPermission);
    EXPECT_EQ(configured.accessProblem(), "/dev/input/event4: отказано в доступе");
}

// A device named by the user that cannot be used is named with the reason; once it is
// there, it is used.
TEST_F(EvdevJoystickSourceTest, AConfiguredDeviceThatCannotBeUsedIsNamedWithTheReason) {
    InputDeviceCaps keyboard;
    keyboard.keyCodes = {30, 31, 32};
    plug("/dev/input/event2", keyboard);
    plug("/dev/input/event3", joystickCaps())->openError = EIO;
    struct Case {
        const char* path;
        const char* problem;
    };
    // The three ways to fail: a path that does not exist, a device that opens but has no X and Y
    // axes, and an open error other than refused access. Each text starts with the configured
    // path.
    const Case cases[] = {
        {"/dev/input/event9", "/dev/input/event9: нет такого файла или папки"},
        {"/dev/input/event2", "/dev/input/event2: это не джойстик (у устройства нет осей X и Y)"},
        {"/dev/input/event3", "/dev/input/event3: ошибка ввода-вывода"},
    };
    for (const Case& c : cases) {
        EvdevJoystickSource source(m_clock, access(), c.path);
        EXPECT_FALSE(source.read()) << c.path;
        EXPECT_EQ(source.access(), JoystickAccess::DeviceUnusable) << c.path;
        EXPECT_EQ(source.accessProblem(), c.problem);
    }

    // The same source object has to recover: its failed read is not final, and after the search
    // interval it tries the path again and clears the problem.
    EvdevJoystickSource later(m_clock, access(), "/dev/input/event9");
    EXPECT_FALSE(later.read());
    plug("/dev/input/event9", joystickCaps());
    m_clock.advance(EvdevJoystickSource::kSearchInterval);
    EXPECT_TRUE(later.read());
    EXPECT_EQ(later.access(), JoystickAccess::Ready);
    EXPECT_EQ(later.accessProblem(), "");
}

TEST(EvdevJoystickSourceSystemTest, ConfiguredNodeThatIsNoJoystickIsNamed) {
    ManualClock clock;
    // /dev/null exists and can be opened, so the complaint must come from the missing axes and not
    // from opening it.
    EvdevJoystickSource source(clock, JoystickDeviceAccess::system(), "/dev/null");
    EXPECT_FALSE(source.read());
    EXPECT_EQ(source.access(), JoystickAccess::DeviceUnusable);
    EXPECT_EQ(source.accessProblem(), "/dev/null: это не джойстик (у устройства нет осей X и Y)");
    EvdevJoystickSource missing(clock, JoystickDeviceAccess::system(), "/nonexistent/event0");
    EXPECT_FALSE(missing.read());
    EXPECT_EQ(missing.devicePath(), "");
    EXPECT_EQ(missing.access(), JoystickAccess::DeviceUnusable);
    EXPECT_EQ(missing.accessProblem(), "/nonexistent/event0: нет такого файла или папки");
}

// A node that may not be opened, through the system's calls. Root may open anything, so a
// child process drops to "nobody" first.
TEST(EvdevJoystickSourceSystemTest, NodeThatMayNotBeOpenedIsRefusedAccess) {
    test::TempDir dir;
    const std::string node = dir.path().string() + "/event0";
    std::ofstream(node) << "";
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    // Others may enter the folder, so that after the change of user the refusal comes from the
    // node's own mode 0.
    ASSERT_EQ(chmod(dir.path().string().c_str(), 0755), 0);
    // Gives a plain bool instead of using test macros, because a failure recorded in the child
    // process would not reach the parent.
    const auto check = [&node] {
        ManualClock clock;
        EvdevJoystickSource source(clock, JoystickDeviceAccess::system(), node);
        return !source.read() && source.access() == JoystickAccess::NoPermission &&
               source.accessProblem() == node + ": отказано в доступе";
    };
    if (getuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first: once the user id is dropped, the process no longer has the
        // right to change its group.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        // _exit() skips destructors and exit handlers, so the child does not delete the temporary
        // folder that the parent still uses. Its exit status carries the result: 0 for success, 1
        // otherwise.
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to compare, so this case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vesk
