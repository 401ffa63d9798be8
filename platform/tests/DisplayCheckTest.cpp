// Whether the GUI toolkit will find its display, asked before it starts.
#include "platform/DisplayCheck.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// POSIX leaves this declaration to the program; the array is handed to posix_spawnp so that Xvfb
// inherits the environment.
extern char** environ;

namespace vesk::platform {
namespace {

// Settings with only a display name given; the platform and session type keep their defaults. An
// empty name stands for an unset variable.
DisplaySettings x11(std::string display) {
    DisplaySettings s;
    s.display = std::move(display);
    s.displaySet = !s.display.empty();
    return s;
}

// setenv acts on the whole process, so each step below starts from what the previous one left; the
// other tests fill DisplaySettings themselves.
TEST(DisplayCheck, SettingsComeFromArgumentsBeforeTheEnvironment) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DISPLAY", ":5", 1);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    DisplaySettings s = DisplaySettings::fromEnvironment({"--root", "r"});
    EXPECT_EQ("offscreen", s.platform);
    EXPECT_EQ(":5", s.display);
    EXPECT_TRUE(s.displaySet);
    EXPECT_EQ("x11", s.sessionType);
    // Both variables are still set here, so xcb must win over offscreen and :7 over :5, whether
    // the option has one dash or two.
    s = DisplaySettings::fromEnvironment({"-platform", "xcb", "--display", ":7"});
    EXPECT_EQ("xcb", s.platform);
    EXPECT_EQ(":7", s.display);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "", 1);
    s = DisplaySettings::fromEnvironment({});
    EXPECT_EQ("", s.platform);
    EXPECT_FALSE(s.displaySet);
}

// No display is set in these settings, so a check that took them for X11 would report a problem.
TEST(DisplayCheck, OtherBackEndsAreLeftToTheToolkit) {
    for (const char* platform : {"offscreen", "vnc:size=800x600", "minimal", "wayland"}) {
        DisplaySettings s = x11("");
        s.platform = platform;
        EXPECT_FALSE(displayProblem(s)) << platform;
    }
    DisplaySettings wayland = x11("");
    wayland.sessionType = "wayland";
    EXPECT_FALSE(displayProblem(wayland));
}

TEST(DisplayCheck, MissingOrUnreachableX11Display) {
    struct Case {
        DisplaySettings settings;
        std::string display;
        std::string reason;
    };
    // Naming xcb outright must lead to the same check as leaving the platform open.
    DisplaySettings chosen = x11(":4321");
    chosen.platform = "xcb";
    const Case cases[] = {
        {x11(""), "", "переменная DISPLAY не задана"},
        {x11(":4321"), ":4321", "X-сервер не отвечает"},
        {chosen, ":4321", "X-сервер не отвечает"},
        {x11("no display name"), "no display name", "имя экрана не разобрано"},
    };
    for (const Case& c : cases) {
        const auto problem = displayProblem(c.settings);
        ASSERT_TRUE(problem) << c.display;
        EXPECT_EQ(c.display, problem->display);
        // Only a part of the reason is looked for, so the message may say more.
        EXPECT_NE(std::string::npos, problem->reason.find(c.reason)) << problem->reason;
    }
}

// A real X server (Xvfb, which scripts/install-deps installs): its display can be opened.
TEST(DisplayCheck, ARunningXServerIsFound) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    // Xvfb picks a free display itself and writes its number and a newline to this descriptor, so
    // the test cannot clash with a display in use.
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen", "0",          "320x240x24", nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int started =
        ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number directly; nonzero means there is no child to kill or
    // wait for.
    if (started != 0) {
        ::close(fds[0]);
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // The read ends at the newline, or at end of file if Xvfb dies early. End of file can arrive
    // only because the parent has closed its own write end.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    // The display is checked while the server runs, but the assertions wait until it has been
    // killed and reaped: a failing ASSERT returns at once and would leave it running.
    const auto problem = displayProblem(x11(":" + number));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(number.empty());
    EXPECT_FALSE(problem) << problem->reason;
}

}  // namespace
}  // namespace vesk::platform
