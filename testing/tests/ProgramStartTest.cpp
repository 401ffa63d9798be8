// The programs answer their command line before any window opens: "--help" and a wrong
// argument are answered where no display can be opened, and a display that cannot be opened
// is told with what to do instead of the toolkit's abort. The developer tools answer
// "--help" and name what they refuse. scripts/run-diag gives its guidance and ends with 0.
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// No X server listens there.
constexpr const char* kMissingDisplay = ":4321";

// The toolkit's choice left to its default (X11), with DISPLAY as given.
EnvironmentChanges display(std::optional<std::string> name) {
    return {{"QT_QPA_PLATFORM", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"DISPLAY", std::move(name)}};
}

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal) +
           "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

struct WindowedProgram {
    const char* name;
    const char* path;
    std::vector<std::string> options;  // shown in the help text
};

void PrintTo(const WindowedProgram& p, std::ostream* os) {
    *os << p.name;
}

class WindowedProgramStart : public ::testing::TestWithParam<WindowedProgram> {};

TEST_P(WindowedProgramStart, HelpIsAnsweredWithoutADisplay) {
    const WindowedProgram& p = GetParam();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-platform", "xcb", "--help"}}) {
        const ProgramRun run = runProgram(p.path, args, display(kMissingDisplay));
        ASSERT_EQ(0, run.exitCode) << describe(run);
        EXPECT_NE(std::string::npos, run.out.find(std::string("Использование: ") + p.name))
            << run.out;
        EXPECT_NE(std::string::npos, run.out.find("--help")) << run.out;
        for (const std::string& option : p.options)
            EXPECT_NE(std::string::npos, run.out.find("--" + option)) << run.out;
        EXPECT_EQ("", run.err);
    }
}

TEST_P(WindowedProgramStart, WrongArgumentsAreNamedAndRefused) {
    const WindowedProgram& p = GetParam();
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    std::vector<Case> cases{{{"--bogus"}, "«--bogus»"},
                            {{"extra"}, "«extra»"},
                            {{"-x"}, "«-x»"},
                            {{"--help=1"}, "«--help=1»"}};
    for (const std::string& option : p.options) {
        cases.push_back({{"--" + option}, "«--" + option + "»"});
        cases.push_back({{"--" + option, "a", "--" + option, "b"}, "«--" + option + "»"});
    }
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(p.path, c.args, display(kMissingDisplay));
        EXPECT_EQ(2, run.exitCode) << describe(run);
        EXPECT_NE(std::string::npos, run.err.find(c.named)) << describe(run);
        EXPECT_NE(std::string::npos, run.err.find(std::string(p.name) + " --help")) << run.err;
        EXPECT_EQ("", run.out);
    }
}

TEST_P(WindowedProgramStart, ADisplayThatCannotBeOpenedIsToldLikeNone) {
    const WindowedProgram& p = GetParam();
    struct Case {
        std::optional<std::string> display;
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {kMissingDisplay, {}, "«:4321»"},
        {std::nullopt, {}, "DISPLAY не задана"},
        {"", {}, "DISPLAY не задана"},
        {std::nullopt, {"-display", kMissingDisplay}, "«:4321»"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(p.path, c.args, display(c.display));
        EXPECT_EQ(3, run.exitCode) << describe(run);
        EXPECT_EQ(0, run.signal) << describe(run);
        EXPECT_NE(std::string::npos, run.err.find("не удаётся открыть экран")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.named)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("xvfb-run")) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WindowedProgramStart,
    ::testing::Values(WindowedProgram{"VeskDiag", VESK_DIAG, {}},
                      WindowedProgram{"VeskTest", VESK_TEST, {"root"}},
                      WindowedProgram{"VeskTest_Joystick", VESK_JOYSTICK, {"device", "root"}},
                      WindowedProgram{"VeskTest_HID", VESK_HID, {"root"}}),
    [](const ::testing::TestParamInfo<WindowedProgram>& info) { return info.param.name; });

// The developer tools: "--help" answers with the usage and changes nothing; a wrong argument
// is named.
TEST(DeveloperTools, HelpAndWrongArguments) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        std::string expected;  // in the output of the exit code's stream
    };
    const Case cases[] = {
        {VESK_DEMO_CONFIG, {"--help"}, 0, "usage: vesktest-demo-config ROOT"},
        {VESK_DEMO_CONFIG, {"-h"}, 0, "usage: vesktest-demo-config ROOT"},
        {VESK_DEMO_CONFIG, {"--bogus"}, 2, "'--bogus'"},
        {VESK_DEMO_CONFIG, {"root", "extra"}, 2, "'extra'"},
        {VESK_DEMO_CONFIG, {}, 2, "usage: vesktest-demo-config ROOT"},
        {VESK_BOARD_SIM, {"--help"}, 0, "usage: vesk-board-sim SCENARIO"},
        {VESK_BOARD_SIM, {"scenario.yaml", "--bogus"}, 2, "'--bogus'"},
        {VESK_BOARD_SIM, {"scenario.yaml", "--log"}, 2, "'--log'"},
        {VESK_BOARD_SIM, {"--ports", "x"}, 2, "'--ports'"},
        {VESK_DIAG_DEMO, {"--help"}, 0, "<program folder>"},
        {VESK_DIAG_DEMO, {"folder", "--bogus"}, 2, "'--bogus'"},
        {VESK_DIAG_DEMO, {"folder", "--days", "0"}, 2, "'--days 0'"},
        {VESK_DIAG_DEMO, {"folder", "--seed"}, 2, "'--seed'"},
        {VESK_DIAG_DEMO, {"--days", "3"}, 2, "'--days'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        const ProgramRun run = runProgram(c.program, c.args, {}, dir.path());
        EXPECT_EQ(c.exitCode, run.exitCode) << c.program << "\n" << describe(run);
        const std::string& text = c.exitCode == 0 ? run.out : run.err;
        EXPECT_NE(std::string::npos, text.find(c.expected)) << c.program << "\n" << describe(run);
        // Nothing is written for a refused or help-only command line.
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.program;
    }
}

// scripts/run-diag on a build folder whose viewer cannot open a display: the viewer says
// why, the script says how to start it instead, and ends with 0 (make run is no failure).
TEST(RunDiag, GuidanceWhenNoDisplayCanBeOpened) {
    TempDir build;
    ASSERT_TRUE(build.ok());
    fs::create_directories(build.path() / "diag" / "Logs");
    fs::create_symlink(VESK_DIAG, build.path() / "diag" / "VeskDiag");
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(kMissingDisplay), std::optional<std::string>()}) {
        const ProgramRun run =
            runProgram("/bin/bash",
                       {std::string(VESK_SOURCE_DIR) + "/scripts/run-diag", build.path().string()},
                       display(name));
        EXPECT_EQ(0, run.exitCode) << describe(run);
        EXPECT_NE(std::string::npos, run.err.find("не удаётся открыть экран")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("cannot open a display")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("xvfb-run -a")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("-localhost")) << run.err;
    }
}

}  // namespace
}  // namespace vesk::test
