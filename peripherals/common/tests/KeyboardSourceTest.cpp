/*
 * Checks the Linux keyboard source from its helper functions up to a whole device folder, and the
 * scripted source other tests can use in its place. The helper tests run tables through
 * keyboardIdFor and keyEventFrom without opening a device. The folder tests point
 * LinuxKeyboardSource at a temporary folder of plain files, call takeEvents() and then read
 * access(), because the state they expect follows from looking at the folder. Where the rights to
 * a node matter, the source is built and asked inside a child process that has given up root.
 */
#include "peripherals/common/KeyboardSource.h"
#include "peripherals/common/LinuxKeyboardSource.h"
#include "platform/KeyboardDevices.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk {
namespace {

TEST(LinuxKeyboardSourceTest, OnlyUsbAndBluetoothKeyboardsHaveIds) {
    struct Case {
        const char* name;
        std::uint16_t bus;
        std::uint16_t vendor;
        std::uint16_t product;
        KeyboardId expected;
    };
    // The bus alone decides here: the I2C row carries the ids 0x04F3 and 0x3010 and must still
    // give an empty KeyboardId, while the same kind of numbers on USB or Bluetooth come back
    // unchanged.
    const Case cases[] = {
        {"Sycreader RFID Technology Co., Ltd SYC ID&IC USB Reader",
         BUS_USB,
         0xFFFF,
         0x0035,
         {0xFFFF, 0x0035}},
        {"HID 08ff:0009", BUS_USB, 0x08FF, 0x0009, {0x08FF, 0x0009}},
        {"Logitech K380", BUS_BLUETOOTH, 0x046D, 0xB342, {0x046D, 0xB342}},
        {"AT Translated Set 2 keyboard", BUS_I8042, 0x0001, 0x0001, {}},
        {"py-evdev-uinput", BUS_VIRTUAL, 0x1234, 0x5678, {}},
        {"i2c-ELAN0001:00", BUS_I2C, 0x04F3, 0x3010, {}},
        {"Power Button", BUS_HOST, 0x0000, 0x0001, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyboardIdFor(c.bus, c.vendor, c.product), c.expected) << c.name;
    }
}

TEST(LinuxKeyboardSourceTest, KeyEventsCarryTheKeyboardAndTheVirtualKey) {
    const KeyboardId reader{0x08FF, 0x0009};
    struct Case {
        std::uint16_t type;
        std::uint16_t code;
        std::int32_t value;
        bool isKey;
        KeyAction action;
    };
    // For EV_KEY the kernel reports 0 for release, 1 for press and 2 for autorepeat, so 3 must be
    // refused. In the rows with isKey false the action is a filler that is not compared.
    const Case cases[] = {
        {EV_KEY, KEY_5, 0, true, KeyAction::Up},
        {EV_KEY, KEY_5, 1, true, KeyAction::Down},
        {EV_KEY, KEY_5, 2, true, KeyAction::Repeat},
        {EV_KEY, KEY_5, 3, false, KeyAction::Up},
        {EV_SYN, SYN_REPORT, 0, false, KeyAction::Up},
        {EV_MSC, MSC_SCAN, 0x7001E, false, KeyAction::Up},
    };
    for (const Case& c : cases) {
        platform::InputEvent event;
        event.type = c.type;
        event.code = c.code;
        event.value = c.value;
        const auto key = keyEventFrom(event, reader, "reader");
        // Stops at a wrong row, and the streamed numbers name it: the last row would print
        // 4/4/465950 if it were taken for a key.
        ASSERT_EQ(key.has_value(), c.isKey) << c.type << "/" << c.code << "/" << c.value;
        if (key) {
            EXPECT_EQ(key->keyboard, reader);
            EXPECT_EQ(key->deviceName, "reader");
            // One constant fits the accepted rows because they share KEY_5: the event code is 6,
            // the virtual key of the digit 5 is 0x35, so a code passed on untranslated would fail.
            EXPECT_EQ(key->virtualKey, 0x35);
            EXPECT_EQ(key->action, c.action);
        }
    }
}

class DeviceFolderTest : public ::testing::Test {
protected:
    test::TempDir m_tmp;
    // Initialised from m_tmp, so it has to stay declared after it: members are built in the order
    // of declaration.
    std::string m_dir = m_tmp.path().string();
};

TEST_F(DeviceFolderTest, NodesThatAreNoKeyboardsLeaveTheSourceWithoutKeyboards) {
    LinuxKeyboardSource source(m_dir);
    EXPECT_TRUE(source.takeEvents().empty());
    EXPECT_EQ(source.access(), KeyboardAccess::NoKeyboards);
    EXPECT_TRUE(source.accessProblem().empty());

    // A node appears later (hot-plug); it is looked at, but is no input device.
    std::ofstream(m_dir + "/event0") << "not a device";
    EXPECT_TRUE(source.takeEvents().empty());
    EXPECT_EQ(source.keyboardCount(), 0u);
    EXPECT_EQ(source.access(), KeyboardAccess::NoKeyboards);
    // Neither call has a result to compare. They must simply return while no keyboard is open,
    // first for an id that is not there, then for the empty id.
    source.grabKeyboard(KeyboardId{0x08FF, 0x0009});
    source.grabKeyboard(KeyboardId{});
}

// Nodes that exist but may not be opened: the source says it lacks the right. Root may open
// anything, so then a child process drops to "nobody" first.
TEST_F(DeviceFolderTest, NodesThatMayNotBeOpenedAreReportedAsNoPermission) {
    const std::string node = m_dir + "/event0";
    std::ofstream(node) << "";
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    // The folder must stay listable for the user the child changes to; only the node itself is
    // closed, so that the refusal comes from opening it.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    // The source is created inside the lambda, so in the child it opens the folder with the
    // reduced rights and not with those of root.
    const auto check = [this] {
        LinuxKeyboardSource source(m_dir);
        source.takeEvents();
        return source.access() == KeyboardAccess::NoPermission &&
               source.accessProblem() == m_dir + "/event0: отказано в доступе";
    };
    // For an ordinary user mode 0 already shuts out the owner of the file, so no child is needed.
    if (getuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid would no longer be allowed.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        // _exit ends the child on the spot, without returning into gtest or the fixture, so the
        // temporary folder is left for the parent to remove. The exit code is the child's only
        // answer: 0 when the rights were dropped and the check held.
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Root may open anything: `check` runs in a child process that dropped to "nobody" first.
template <typename Check>
bool asNobody(Check check) {
    if (getuid() != 0) {
        return check();
    }
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    // A child killed by a signal has no exit code, hence WIFEXITED before WEXITSTATUS. A gtest
    // failure recorded in the child would be lost with it, so `check` has to return its verdict as
    // a bool.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that cannot be watched (here: not there yet) is looked at again now and then, so
// a device that appears later is still found.
TEST_F(DeviceFolderTest, WithoutAWatchTheFolderIsLookedAtAgainNowAndThen) {
    // The changed user has to create the subfolder itself, which needs write permission for others
    // here.
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    const std::string folder = m_dir + "/input";
    EXPECT_TRUE(asNobody([&folder] {
        LinuxKeyboardSource source(folder);
        source.takeEvents();
        const bool noneAtFirst = source.access() == KeyboardAccess::NoKeyboards;
        // Then the folder appears, with a node this user may not open.
        const std::string node = folder + "/event0";
        if (mkdir(folder.c_str(), 0755) != 0) {
            return false;
        }
        std::ofstream(node) << "";
        if (chmod(node.c_str(), 0) != 0) {
            return false;
        }
        // If kRescanCalls were 4, the loop would make 3 calls that must not notice the folder, and
        // the call after it, the fourth since the first look, must. The state then turns from
        // NoKeyboards to NoPermission, which shows that the node was really tried.
        for (int call = 1; call < LinuxKeyboardSource::kRescanCalls; ++call) {
            source.takeEvents();
        }
        const bool notYet = source.access() == KeyboardAccess::NoKeyboards;
        source.takeEvents();
        return noneAtFirst && notYet && source.access() == KeyboardAccess::NoPermission;
    }));
}

TEST(ScriptedKeyboardSourceTest, HandsOutEventsOnceInOrderAndRecordsTheGrab) {
    ScriptedKeyboardSource source;
    source.pushKey(KeyboardId{1, 2}, 0x31, KeyAction::Down);
    // Pushed without an action, which must come out as a key-up.
    source.pushKey(KeyboardId{1, 2}, 0x31);
    const std::vector<RawKeyEvent> events = source.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, KeyAction::Down);
    EXPECT_EQ(events[1].action, KeyAction::Up);
    EXPECT_TRUE(source.takeEvents().empty());
    source.grabKeyboard(KeyboardId{1, 2});
    EXPECT_EQ(source.grabbed(), (KeyboardId{1, 2}));
}

}  // namespace
}  // namespace vesk
