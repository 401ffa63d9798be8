#include "devlib/core/ProgramPaths.h"

#include "platform/ProcessPath.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct PathCase {
    std::string in;
    std::string out;
};

TEST(ProgramPaths, NormalizePath) {
    const std::vector<PathCase> cases = {
        {R"(C:\a\b\..\c\prog.exe)", R"(C:\a\c\prog.exe)"},
        {R"(C:\a\b\..\..\prog.exe)", R"(C:\prog.exe)"},
        {R"(C:\a\..b\x)", R"(C:\a\..b\x)"},
        {R"(..\a\prog.exe)", R"(..\a\prog.exe)"},
        {R"(C:\prog.exe)", R"(C:\prog.exe)"},
        // The step is removed where the walk is, not where the same text first occurs.
        {R"(C:\b\..x\a\b\..\c)", R"(C:\b\..x\a\c)"},
        // ".." after ".." is not a step to remove.
        {R"(C:\a\..\..\x)", R"(C:\..\x)"},
        {R"(a\..\..\b)", R"(a\..\..\b)"},
        // This platform's own separator.
        {"/opt/vesk/bin/../lib/x.so", "/opt/vesk/lib/x.so"},
        {"/a/b/../../c", "/c"},
        {"../x/y", "../x/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, normalizePath(c.in)) << c.in;
}

struct ExeCase {
    std::string exe;
    std::string dir;
    std::string name;
    std::string rel;
    std::string joined;
};

TEST(ProgramPaths, DirectoryNameAndJoinOfAProgramPath) {
    const std::vector<ExeCase> cases = {
        {R"(C:\Programs\diag.exe)", R"(C:\Programs\)", "diag", "Logs/logs.cfg",
         R"(C:\Programs\Logs\logs.cfg)"},
        {R"(C:\Programs\diag.exe)", R"(C:\Programs\)", "diag", R"(\Logs)", R"(C:\Programs\Logs)"},
        {R"(C:\Programs\diag.exe)", R"(C:\Programs\)", "diag", "", R"(C:\Programs\)"},
        {R"(C:\a.b\prog)", R"(C:\a.b\)", "prog", "x", R"(C:\a.b\x)"},
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", R"(Logs\logs.cfg)",
         "/opt/vesk/Logs/logs.cfg"},
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", "/Configs", "/opt/vesk/Configs"},
        {"/opt/v.1/tool.bin.x", "/opt/v.1/", "tool.bin", "a", "/opt/v.1/a"},
        // An empty program path: every derived text works on it.
        {"", "", "", R"(\Logs\x)", R"(Logs\x)"},
        {"prog.exe", "", "prog", "a/b", "a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe + " + " + c.rel);
        EXPECT_EQ(c.dir, dirOfPath(c.exe));
        EXPECT_EQ(c.name, baseNameOfPath(c.exe));
        EXPECT_EQ(c.joined, joinInDirOf(c.exe, c.rel));
    }
}

TEST(ProgramPaths, RunningProgramIsFoundThroughTheSystem) {
    const std::string exe = getExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ('/', exe.front());
    EXPECT_EQ("devlib_core_tests", getExeName());
    EXPECT_EQ(exe.substr(0, exe.rfind('/') + 1), getExeDir());
    EXPECT_EQ(getExeDir() + "Logs/logs.cfg", makePathInExeDir(R"(\Logs\logs.cfg)"));
    EXPECT_EQ(exe, getProcessPath(platform::currentProcessId()));
    EXPECT_EQ("", getProcessPath(-1));
    EXPECT_EQ("", getProcessPath(0x7FFFFFF0));
}

// Another process's program file, read while it runs: a short path, one longer
// than any first guess at a buffer, and a file removed after the start.
TEST(ProgramPaths, ProgramPathOfAnotherProcess) {
    namespace fs = std::filesystem;
    const test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const fs::path& root = tmp.path();
    fs::path deep = root;
    for (int i = 0; i < 8; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);

    struct Case {
        const char* name;
        fs::path program;
        bool removeAfterStart;
    };
    const std::vector<Case> cases = {
        {"short", root / "waiter", false},
        {"longer than 1024", deep / "waiter", false},
        {"removed while running", root / "gone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file("/bin/sleep", c.program);
        const std::string path = c.program.string();
        char arg0[] = "waiter";
        char arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(0, ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ));
        if (c.removeAfterStart)
            fs::remove(c.program);
        EXPECT_EQ(path, getProcessPath(pid));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_GT(cases[1].program.string().size(), 1024u);
}

TEST(ProgramPaths, BuildVersionFromTheCompilerDate) {
    struct Case {
        const char* date;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"Jun  1 2026", "2.0.6.1"},
        {"Dec 16 2026", "2.0.12.16"},
        {"Jan 31 1999", "2.0.1.31"},
        {"Oct 10 2026", "2.0.10.10"},
        {"Foo 10 2026", ""},
        {"", ""},
        {"Jun", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.version, buildVersionFromDate(c.date, 2, 0)) << c.date;
    EXPECT_EQ("7.3.2.9", buildVersionFromDate("Feb  9 2027", 7, 3));
    EXPECT_FALSE(getBuildVersion().empty());
}

TEST(ProgramPaths, ModuleNameAndTitle) {
    EXPECT_EQ("VeskDevLib", getDefaultModuleName());
    setVersionNumbers(3, 1);
    setDefaultModuleName("VeskDiag");
    EXPECT_EQ("VeskDiag v" + getBuildVersion(), getModuleTitle());
    EXPECT_EQ(0u, getBuildVersion().rfind("3.1.", 0));
    setDefaultModuleName("VeskDevLib");
    setVersionNumbers(2, 0);
}

}  // namespace
}  // namespace vesk
