#include "devlib/process/ProcessControl.h"

#include "devlib/core/ProgramPaths.h"
#include "devlib/process/ProcessRegistry.h"
#include "platform/tests/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::readHelperReport;
using test::Reaper;
using test::TempDir;
using Clock = std::chrono::steady_clock;

const fs::path kHelper = VESK_PROC_HELPER;

bool registryHas(platform::ProcessId pid) {
    CProcessRegistryLock lock;
    return lock.entries().count(pid) != 0;
}

bool registryHasName(const std::string& name, const std::string& dir) {
    CProcessRegistryLock lock;
    for (const auto& [pid, info] : lock.entries()) {
        if (info.exeName == name && info.exeDir == dir)
            return true;
    }
    return false;
}

// Ends a process from outside as soon as a lookup has entered it into the
// registry under that name and folder. From then on the caller holds it, so it
// sees an end that it did not cause, however late the lookup came: a helper
// that ends after a fixed time may be gone before a slow lookup finds it.
class EndWhenFound {
public:
    EndWhenFound(platform::ProcessId pid, std::string name, std::string dir)
        : _thread([pid, name = std::move(name), dir = std::move(dir)] {
              if (test::waitUntil([&] { return registryHasName(name, dir); }))
                  platform::ProcessHandle::open(pid).kill();
          }) {}
    ~EndWhenFound() { _thread.join(); }
    EndWhenFound(const EndWhenFound&) = delete;
    EndWhenFound& operator=(const EndWhenFound&) = delete;

private:
    std::thread _thread;
};

class ProcessControlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.ok()); }

    // A copy of the helper in a folder of this test, so that lookups by name
    // never meet the helpers of tests running beside this one.
    fs::path helperCopy(const std::string& folder, const std::string& name) {
        return test::copyProgram(kHelper, tmp.path() / folder / name);
    }

    // Starts a program directly and waits until it has written its report.
    platform::ProcessId run(const fs::path& program, std::vector<std::string> extra = {}) {
        const auto report = tmp.path() / ("report-" + std::to_string(++reports));
        std::vector<std::string> args = {"--report", report.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const platform::ProcessId pid = platform::startDetached(program.string(), args).valueOr(0);
        EXPECT_GT(pid, 0);
        reapers.push_back(std::make_unique<Reaper>(pid));
        EXPECT_TRUE(readHelperReport(report));
        lastReport = report;
        return pid;
    }

    std::string dirOf(const std::string& folder) const {
        return (tmp.path() / folder).string() + "/";
    }

    TempDir tmp;
    int reports = 0;
    fs::path lastReport;
    std::vector<std::unique_ptr<Reaper>> reapers;
};

TEST_F(ProcessControlTest, FindsByNameOnlyInTheDirectoryAskedFor) {
    const auto pidA = run(helperCopy("a", "VeskLogServer.exe"));
    const auto pidB = run(helperCopy("b", "VeskLogServer.exe"));
    fs::create_directories(tmp.path() / "c");

    struct Case {
        std::string name;
        std::string dir;
        platform::ProcessId pid;  // 0: not found
    };
    const Case cases[] = {
        {"VeskLogServer", dirOf("a"), pidA},
        {"VeskLogServer.exe", dirOf("a"), pidA},
        {"VeskLogServer.bin", dirOf("b"), pidB},  // only the part before the last "." counts
        {"VeskLogServer", dirOf("c"), 0},
        {"VeskLogServer", (tmp.path() / "a").string(), 0},  // a directory ends with "/"
        {"veskLogServer", dirOf("a"), 0},                   // case counts
        {"VeskLog", dirOf("a"), 0},
        {"VeskLogServer.exe.old", dirOf("a"), 0},
        {"", dirOf("a"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.dir);
        platform::ProcessHandle handle;
        platform::ProcessId pid = -1;
        EXPECT_EQ(findProcess(c.name, c.dir, handle, &pid), c.pid != 0);
        if (c.pid != 0) {
            EXPECT_EQ(pid, c.pid);
            EXPECT_EQ(handle.pid(), c.pid);
        } else {
            EXPECT_FALSE(handle.isValid());
        }
        EXPECT_EQ(getProcessId(c.name, c.dir), c.pid);
        EXPECT_EQ(isProcessRunning(c.name, c.dir), c.pid != 0);
    }
    // Found processes are entered under the name and directory asked for.
    CProcessRegistryLock lock;
    ASSERT_EQ(lock.entries().count(pidA), 1u);
    EXPECT_EQ(lock.entries().at(pidA).exeDir, dirOf("a"));
}

// "\" is an ordinary character of a folder name here: the folder is the whole name.
TEST_F(ProcessControlTest, FindsAProgramInAFolderWithABackslashInItsName) {
    const auto pid = run(helperCopy(R"(we\ird)", "VeskLogServer.exe"));
    EXPECT_EQ(getProcessId("VeskLogServer", dirOf(R"(we\ird)")), pid);
    EXPECT_EQ(getProcessId("VeskLogServer", dirOf(R"(we\)")), 0);
    EXPECT_EQ(getProcessExeName(pid), "VeskLogServer.exe");
}

TEST_F(ProcessControlTest, FileNameMatchesUpToItsFirstDot) {
    const auto pid = run(helperCopy("d", "VeskLogServer.x.exe"));
    EXPECT_EQ(getProcessId("VeskLogServer", dirOf("d")), pid);
    EXPECT_EQ(getProcessId("VeskLogServer.x.exe", dirOf("d")), 0);
    EXPECT_EQ(getProcessExeName(pid), "VeskLogServer.x.exe");
}

TEST_F(ProcessControlTest, StartsFromTheProgramDirectoryWithArgumentsIntact) {
    const auto report = tmp.path() / "report";
    const std::string name = kHelper.filename().string();
    ASSERT_EQ(kHelper.parent_path().string() + "/", getExeDir());
    const std::vector<std::string> tail = {"with blanks", "", "\"q\" $X; *"};
    std::vector<std::string> args = {"--report", report.string(), "--"};
    args.insert(args.end(), tail.begin(), tail.end());

    // Descriptors without close-on-exec, as careless code elsewhere in a process makes them.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);

    const platform::ProcessId pid = startProcess(name, args);
    ::close(devnull);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    Reaper reaper(pid);
    const auto r = readHelperReport(report);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exe, getExeDir() + name);
    EXPECT_EQ(r->trailingArgs(), tail);
    for (int fd : r->fds)
        EXPECT_LE(fd, 2);
    ASSERT_TRUE(registryHas(pid));
    {
        CProcessRegistryLock lock;
        EXPECT_EQ(lock.entries().at(pid).exeName, name);
        EXPECT_EQ(lock.entries().at(pid).exeDir, getExeDir());
    }

    // Stopping by the name it was started with removes its entry.
    EXPECT_TRUE(stopProcess(name, "", 200));
    EXPECT_FALSE(registryHas(pid));
    EXPECT_FALSE(registryHasName(name, getExeDir()));
}

TEST_F(ProcessControlTest, PathWithBlanksStartsTheRightProgram) {
    // "my" beside "my prog": a command line cut at the blank would start "my".
    helperCopy("dir with blanks", "my");
    const auto program = helperCopy("dir with blanks", "my prog");
    const auto relative = fs::relative(program, getExeDir()).string();
    const auto report = tmp.path() / "report";

    const platform::ProcessId pid = startProcess(relative, {"--report", report.string()});
    ASSERT_GT(pid, 0);
    Reaper reaper(pid);
    const auto r = readHelperReport(report);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exe, program.string());
    EXPECT_EQ(getProcessExeName(pid), "my prog");

    // Entered under the path it was started with, found and stopped under its
    // file name and folder: the stop still takes its entry out.
    EXPECT_TRUE(registryHasName(relative, getExeDir()));
    EXPECT_TRUE(stopProcess("my prog", program.parent_path().string() + "/", 200));
    EXPECT_FALSE(registryHas(pid));
    EXPECT_FALSE(registryHasName(relative, getExeDir()));
}

TEST_F(ProcessControlTest, StartFailureGivesZeroAndEntersNothing) {
    const auto plain = tmp.path() / "not-executable";
    { std::ofstream(plain) << "data"; }
    const std::string cases[] = {
        "no-such-program-" + std::to_string(::getpid()),
        "",  // the program directory itself
        fs::relative(plain, getExeDir()).string(),
    };
    std::size_t entries = 0;
    {
        CProcessRegistryLock lock;
        entries = lock.entries().size();
    }
    for (const auto& program : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(startProcess(program, {"--exit-after", "0"}), 0);
    }
    CProcessRegistryLock lock;
    EXPECT_EQ(lock.entries().size(), entries);
}

TEST_F(ProcessControlTest, StopLetsAProcessEndByItself) {
    const auto pid = run(helperCopy("e", "VeskLogServer"));
    const auto t0 = Clock::now();
    {
        EndWhenFound end(pid, "VeskLogServer", dirOf("e"));
        EXPECT_TRUE(stopProcess("VeskLogServer", dirOf("e"), 60000));
    }
    // Back long before the first wait ran out, so stopProcess never reached its kill. (The
    // wait is long so that a loaded machine, slow to let the process end, stays well within.)
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(50));
    EXPECT_FALSE(isProcessRunning("VeskLogServer", dirOf("e")));
    EXPECT_FALSE(registryHas(pid));
}

TEST_F(ProcessControlTest, StopKillsAProcessThatDoesNotEnd) {
    // A time-out of 0 (the supervisor's stop without a terminate request) kills
    // at once and still reports the kill as a success.
    for (const std::uint32_t timeoutMs : {0u, 200u}) {
        SCOPED_TRACE(timeoutMs);
        const std::string folder = std::to_string(timeoutMs) + "ms";
        const auto pid = run(helperCopy(folder, "VeskLogServer"), {"--ignore-term"});
        const auto t0 = Clock::now();
        EXPECT_TRUE(stopProcess("VeskLogServer", dirOf(folder), timeoutMs));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(timeoutMs));
        EXPECT_FALSE(platform::isRunning(pid));
        EXPECT_FALSE(fs::exists(lastReport.string() + ".ended"));
        EXPECT_FALSE(registryHas(pid));
    }
}

TEST_F(ProcessControlTest, NothingToStopOrWaitFor) {
    const std::string dir = dirOf("g");
    EXPECT_FALSE(stopProcess("VeskLogServer", dir, 0));
    EXPECT_FALSE(waitForProcessEnd("VeskLogServer", dir, 0));
    EXPECT_FALSE(stopProcess("", dir, 0));
    EXPECT_EQ(getProcessExeName(0), "");
    EXPECT_EQ(getProcessExeName(-5), "");
}

TEST_F(ProcessControlTest, WaitForProcessEnd) {
    run(helperCopy("h", "Long"));
    EXPECT_FALSE(waitForProcessEnd("Long", dirOf("h"), 50));
    EXPECT_TRUE(isProcessRunning("Long", dirOf("h")));

    const auto pid = run(helperCopy("i", "Short"));
    {
        EndWhenFound end(pid, "Short", dirOf("i"));
        EXPECT_TRUE(waitForProcessEnd("Short", dirOf("i"), 10000));
    }
    EXPECT_FALSE(isProcessRunning("Short", dirOf("i")));
    EXPECT_EQ(getProcessExeName(pid), "");
}

}  // namespace
}  // namespace vesk
