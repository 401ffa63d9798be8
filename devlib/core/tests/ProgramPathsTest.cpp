/*
 * Checks the path helpers first as plain text functions, with tables of inputs and results, and
 * then on real processes. For the latter, programs are copied into a temporary folder and started
 * from there, so that the path the system reports can be compared with a known one. The last tests
 * cover the build version and the module title, which depend on a name and version numbers shared
 * by the whole process; a test that changes them has to set them back.
 */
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
#include <fstream>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct PathCase {
    std::string in;
    std::string out;
};

// Program paths of this system: "/" separates folders, "\" is an ordinary character of a name.
TEST(ProgramPaths, NormalizePath) {
    // A ".." removes the folder just before it, step by step: "/a/b/../../prog" becomes
    // "/a/../prog" and then "/prog". Where no folder is left to remove, the ".." stays, so
    // "/a/../../x" ends as "/../x" and a leading ".." is kept.
    const std::vector<PathCase> cases = {
        {"/a/b/../c/prog", "/a/c/prog"},
        {"/a/b/../../prog", "/prog"},
        {"/a/..b/x", "/a/..b/x"},
        {"../a/prog", "../a/prog"},
        {"/prog", "/prog"},
        // The step is removed where the walk is, not where the same text first occurs.
        {"/b/..x/a/b/../c", "/b/..x/a/c"},
        // ".." after ".." is not a step to remove.
        {"/a/../../x", "/../x"},
        {"a/../../b", "a/../../b"},
        {"/opt/vesk/bin/../lib/x.so", "/opt/vesk/lib/x.so"},
        // A folder whose name holds "\" is one folder.
        {R"(/x/we\ird/../y)", "/x/y"},
        {R"(/a/b\..\c/prog)", R"(/a/b\..\c/prog)"},
        {R"(C:\a\b\..\c\prog.exe)", R"(C:\a\b\..\c\prog.exe)"},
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

// Relative names that callers write in the original's form ("Logs\logs.cfg") still name
// files under the program directory.
TEST(ProgramPaths, DirectoryNameAndJoinOfAProgramPath) {
    // The directory keeps its final "/", and the name loses only its last extension, so
    // "tool.bin.x" gives "tool.bin". A separator at the start of the relative name is dropped. Its
    // inner "\" turns into "/" when there is a directory to join to; with an empty directory it
    // stays, as in "Logs\x".
    const std::vector<ExeCase> cases = {
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", "Logs/logs.cfg",
         "/opt/vesk/Logs/logs.cfg"},
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", R"(\Logs)", "/opt/vesk/Logs"},
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", "", "/opt/vesk/"},
        {"/opt/a.b/prog", "/opt/a.b/", "prog", "x", "/opt/a.b/x"},
        {"/opt/vesk/VeskDiag", "/opt/vesk/", "VeskDiag", R"(Logs\logs.cfg)",
         "/opt/vesk/Logs/logs.cfg"},
        // "\" in the program path belongs to a name.
        {R"(/opt/we\ird/exedir)", R"(/opt/we\ird/)", "exedir", R"(Logs\x)",
         R"(/opt/we\ird/Logs/x)"},
        {R"(/opt/v\x.d/prog.bin)", R"(/opt/v\x.d/)", "prog", "a", R"(/opt/v\x.d/a)"},
        {R"(C:\Programs\diag.exe)", "", R"(C:\Programs\diag)", R"(\Logs\x)", R"(Logs\x)"},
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
    // An id without a process gives an empty path; 0x7FFFFFF0 is far above the ids that Linux
    // hands out.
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
    // Eight folders add 8 * 201 = 1608 characters, while each name stays below the usual limit of
    // 255 for a single one.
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
        // The arguments are arrays because argv takes pointers to non-const char. The 30 seconds
        // only have to outlast the check, as the child is killed right after it.
        char arg0[] = "waiter";
        char arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(0, ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ));
        // Linux adds " (deleted)" to the /proc link of a program whose file is gone; the path
        // expected below is the plain one.
        if (c.removeAfterStart)
            fs::remove(c.program);
        // A failed EXPECT lets the loop body go on, so the child is still killed and reaped; an
        // ASSERT here would leave it running.
        EXPECT_EQ(path, getProcessPath(pid));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_GT(cases[1].program.string().size(), 1024u);
}

// The running program's own path, directory and name, for a program in a folder whose name
// holds "\".
TEST(ProgramPaths, ProgramInAFolderWithABackslashInItsName) {
    namespace fs = std::filesystem;
    const test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const fs::path dir = tmp.path() / R"(we\ird)";
    fs::create_directories(dir);
    const fs::path program = dir / "exedir";
    fs::copy_file(PRINT_EXE_PATHS_PATH, program);
    const std::string report = (tmp.path() / "report").string();
    const std::string path = program.string();
    // The report path is the one argument that the started program demands; without it, it returns
    // 2. The pointers refer to path and report, which must outlive the call.
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(report.c_str()),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ));
    int status = 0;
    // The report is opened only after the child has ended, since its stream may hold back text
    // until it is closed.
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(report);
    std::string exe, exeDir, name, joined;
    ASSERT_TRUE(std::getline(in, exe) && std::getline(in, exeDir) && std::getline(in, name) &&
                std::getline(in, joined));
    EXPECT_EQ(path, exe);
    EXPECT_EQ(dir.string() + "/", exeDir);
    EXPECT_EQ("exedir", name);
    EXPECT_EQ(dir.string() + "/Logs/logs.cfg", joined);
}

TEST(ProgramPaths, BuildVersionFromTheCompilerDate) {
    struct Case {
        const char* date;
        std::string version;
    };
    // The compiler date pads a one-digit day with a space, so "Jun  1 2026" must give month 6 and
    // day 1. The year does not enter the version, and an unknown month or a cut date gives an
    // empty text.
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
    // Puts back the name that the first check of this test expects, so that the test also passes
    // when repeated in the same process.
    setDefaultModuleName("VeskDevLib");
    setVersionNumbers(2, 0);
}

}  // namespace
}  // namespace vesk
