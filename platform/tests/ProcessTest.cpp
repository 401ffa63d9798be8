/*
 * Starts a small helper program as a detached process and checks how the platform code starts,
 * lists, waits for and kills it. The helper writes a report file with its program path, arguments
 * and open descriptors. Tests read that report first, because its presence proves the helper is up
 * and has handled its options. A helper then lives until SIGUSR1, a kill or its time limit, so a
 * test can act on a process known to be running. The last test repeats the handle checks in a
 * child process where the pidfd system calls are made to fail.
 */
#include "platform/Process.h"

#include "platform/CpuTimes.h"
#include "platform/tests/TestSupport.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace vesk::platform {
namespace {

using test::HelperReport;
using test::readHelperReport;
using test::Reaper;
using test::TempDir;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kHelper = VESK_PROC_HELPER;

// Gives each test a folder of its own for reports and program copies, and keeps a Reaper for each
// helper started through startHelper().
class ProcessTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test works with a missing folder.
    void SetUp() override { ASSERT_TRUE(tmp.ok()); }

    // Starts the helper (or a copy) with a report file and returns its pid.
    ProcessId startHelper(const std::filesystem::path& program, std::vector<std::string> args) {
        const Result<ProcessId> started = startDetached(program.string(), args);
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns a pid. A failed start becomes pid 0 and so fails the second check
        // as well.
        EXPECT_TRUE(started) << started.text();
        const ProcessId pid = started.valueOr(0);
        EXPECT_GT(pid, 0);
        reapers.push_back(std::make_unique<Reaper>(pid));
        return pid;
    }

    std::filesystem::path reportFile(const std::string& name) const { return tmp.path() / name; }

    TempDir tmp;
    // Declared after tmp, so destroyed before it: the reapers go while the folder with the reports
    // and program copies still exists.
    std::vector<std::unique_ptr<Reaper>> reapers;
};

TEST_F(ProcessTest, PathAndArgumentsWithBlanksArriveIntact) {
    // "my" beside "my prog": a command line split at the blank would start the wrong one.
    const auto dir = tmp.path() / "dir with blanks";
    test::copyProgram(kHelper, dir / "my");
    const auto program = test::copyProgram(kHelper, dir / "my prog");
    const auto report = reportFile("report");
    // Each of these would change if the arguments were joined into one command line or passed
    // through a shell: the blank would split, the empty one vanish, $HOME and * expand. None may
    // hold a line break, since the report has one line per argument.
    const std::vector<std::string> tail = {"a b", "", "\"quoted\"", "semi;colon $HOME *", "'x'"};
    // "--" ends the helper's own options, so nothing in the tail is taken for one. With
    // "--exit-after 0" it ends right after its report.
    std::vector<std::string> args = {"--report", report.string(), "--exit-after", "0", "--"};
    args.insert(args.end(), tail.begin(), tail.end());

    startHelper(program, args);

    const auto r = readHelperReport(report);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exe, program.string());
    ASSERT_FALSE(r->args.empty());
    // The report starts at argv[0], which must be the full program path, blanks included.
    EXPECT_EQ(r->args[0], program.string());
    EXPECT_EQ(r->trailingArgs(), tail);
}

TEST_F(ProcessTest, ChildGetsNoDescriptorAboveStderr) {
    // Descriptors made without close-on-exec, as careless code elsewhere in a process would.
    const int devnull = ::open("/dev/null", O_RDONLY);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_GE(devnull, 0);
    const auto report = reportFile("report");

    startHelper(kHelper, {"--report", report.string(), "--exit-after", "0"});
    const auto r = readHelperReport(report);
    ::close(devnull);
    ::close(fds[0]);
    ::close(fds[1]);

    ASSERT_TRUE(r);
    // The helper lists its descriptors before it opens anything else and leaves out the one used
    // for the listing, so a number above 2 was inherited from this process.
    for (int fd : r->fds)
        EXPECT_LE(fd, 2) << "descriptor " << fd << " leaked into the child";
}

TEST_F(ProcessTest, StartedProgramIsDetached) {
    const auto report = reportFile("report");
    // Without "--exit-after" the helper stays for up to 30 seconds, long enough for its session to
    // be looked up below.
    const ProcessId pid = startHelper(kHelper, {"--report", report.string()});
    ASSERT_TRUE(readHelperReport(report));

    // Not our child: nothing for us to reap, and it leads a session of its own.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD is the proof: for a running child of ours, waitpid with WNOHANG would have returned 0
    // instead of -1.
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(::getsid(pid), pid);
}

TEST_F(ProcessTest, FailedStartGivesZeroAndTheReason) {
    const auto plain = tmp.path() / "not-executable";
    { std::ofstream(plain) << "data"; }
    ::chmod(plain.c_str(), 0644);
    const auto folder = tmp.path() / "folder";
    std::filesystem::create_directory(folder);

    struct Case {
        std::string path;
        std::vector<std::string> args;
        int err;
    };
    // The plain file has no execute bit, which stops even root, and a folder cannot be executed:
    // both give EACCES. The last argument needs its explicit length 3, or the string would end at
    // the zero byte. As a C string it would reach the program as just "a", so it has to be refused
    // with EINVAL.
    const Case cases[] = {
        {"", {}, ENOENT},
        {(tmp.path() / "missing").string(), {}, ENOENT},
        {plain.string(), {}, EACCES},
        {folder.string(), {}, EACCES},
        {kHelper.string(), {std::string("a\0b", 3)}, EINVAL},
    };
    for (const auto& c : cases) {
        const Result<ProcessId> started = startDetached(c.path, c.args);
        EXPECT_FALSE(started) << c.path;
        EXPECT_EQ(started.errorNumber(), c.err) << c.path;
        EXPECT_FALSE(started.text().empty()) << c.path;
    }
}

TEST_F(ProcessTest, ListFindsProgramByItsFullLongName) {
    // Longer than the 15 characters the kernel keeps as the command name.
    const auto program = test::copyProgram(
        kHelper, tmp.path() / ("a-helper-with-a-rather-long-name-" + std::to_string(::getpid())));
    // The name has 33 characters before the pid; the kernel's command name would keep just
    // "a-helper-with-a".
    const auto report = reportFile("report");
    const ProcessId pid = startHelper(program, {"--report", report.string()});
    ASSERT_TRUE(readHelperReport(report));

    const auto all = listProcesses();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->exePath, program.string());
    // The list is in ascending order of pid.
    EXPECT_TRUE(
        std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
    EXPECT_EQ(processInfo(pid).exePath, program.string());
    EXPECT_EQ(processInfo(::getpid()).exePath, std::filesystem::read_symlink("/proc/self/exe"));
}

TEST_F(ProcessTest, WaitSeesTheEndOfAProcessThatIsNotOurChild) {
    const auto report = reportFile("report");
    const ProcessId pid = startHelper(kHelper, {"--report", report.string()});
    ASSERT_TRUE(readHelperReport(report));
    // Opened while the process still runs: a handle for an ended one is not valid, as
    // EndedOrMissingProcessesCannotBeOpened checks.
    const ProcessHandle h = ProcessHandle::open(pid);
    ASSERT_TRUE(h.isValid());
    EXPECT_TRUE(isRunning(pid));
    ::kill(pid, SIGUSR1);  // it ends by itself now that the handle holds it

    // Seen when it comes, long before the wait's time-out (which a loaded machine's slow end
    // of the process stays well within).
    const auto t0 = Clock::now();
    EXPECT_EQ(h.wait(60000), ProcessHandle::WaitResult::Ended);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
    // The helper writes this file after its waiting loop, so it ended by itself and was not
    // killed.
    EXPECT_TRUE(std::filesystem::exists(report.string() + ".ended"));
    EXPECT_FALSE(isRunning(pid));
    EXPECT_FALSE(h.kill());  // an ended process is not signalled
}

TEST_F(ProcessTest, KillEndsAProcessThatIgnoresTermination) {
    const auto report = reportFile("report");
    // SIGTERM is ignored from the option parsing on, before the report is written, so the signal
    // sent below cannot come too early.
    const ProcessId pid = startHelper(kHelper, {"--report", report.string(), "--ignore-term"});
    ASSERT_TRUE(readHelperReport(report));
    const ProcessHandle h = ProcessHandle::open(pid);
    ASSERT_TRUE(h.isValid());

    ::kill(pid, SIGTERM);
    // A wait may last longer than asked but never shorter: 3 ms must take at least 3 ms, which a
    // time-out rounded down would miss.
    for (const std::uint32_t timeoutMs : {1u, 3u, 100u}) {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(h.wait(timeoutMs), ProcessHandle::WaitResult::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(timeoutMs));
    }
    EXPECT_TRUE(h.kill());
    EXPECT_EQ(h.wait(10000), ProcessHandle::WaitResult::Ended);
    EXPECT_FALSE(isRunning(pid));
    // SIGKILL leaves the helper no chance to write its last file.
    EXPECT_FALSE(std::filesystem::exists(report.string() + ".ended"));
}

TEST_F(ProcessTest, HandleRefusesAPidNowHeldByAnotherProcess) {
    const auto report = reportFile("report");
    const ProcessId pid = startHelper(kHelper, {"--report", report.string()});
    ASSERT_TRUE(readHelperReport(report));
    const auto info = processInfo(pid);
    ASSERT_EQ(info.pid, pid);

    // The same pid with another start time is what a reused pid looks like.
    const ProcessHandle other = ProcessHandle::open(pid, info.startTime + 1);
    // A refused handle does nothing: kill() reports false, wait() reports Failed even with
    // time-out 0, and the process lives on.
    EXPECT_FALSE(other.isValid());
    EXPECT_FALSE(other.kill());
    EXPECT_EQ(other.wait(0), ProcessHandle::WaitResult::Failed);
    EXPECT_TRUE(isRunning(pid));

    ProcessHandle same = ProcessHandle::open(pid, info.startTime);
    EXPECT_TRUE(same.isValid());
    // A time-out of 0 asks without waiting; TimedOut then means the process still runs.
    EXPECT_EQ(same.wait(0), ProcessHandle::WaitResult::TimedOut);
    ProcessHandle moved = std::move(same);
    EXPECT_FALSE(same.isValid());
    EXPECT_EQ(moved.pid(), pid);
}

TEST_F(ProcessTest, EndedOrMissingProcessesCannotBeOpened) {
    const auto report = reportFile("report");
    const ProcessId pid = startHelper(kHelper, {"--report", report.string(), "--exit-after", "0"});
    ASSERT_TRUE(test::waitUntil([&] { return !isRunning(pid); }));
    EXPECT_FALSE(ProcessHandle::open(pid).isValid());
    EXPECT_EQ(processInfo(pid).pid, 0);
    // To the kill system call, 0 means the caller's process group and -1 nearly every process, so
    // neither may yield a valid handle.
    EXPECT_FALSE(ProcessHandle::open(0).isValid());
    EXPECT_FALSE(ProcessHandle::open(-1).isValid());
    EXPECT_FALSE(isRunning(0));
}

// The program file of a process, or the failed step with the system's error number.
TEST_F(ProcessTest, ProgramFileOfAProcessOrWhyNot) {
    const Result<std::string> own = processExePath(currentProcessId());
    ASSERT_TRUE(own) << own.text();
    EXPECT_EQ(own.value(), std::filesystem::canonical("/proc/self/exe").string());

    const auto report = reportFile("report");
    const ProcessId ended =
        startHelper(kHelper, {"--report", report.string(), "--exit-after", "0"});
    ASSERT_TRUE(test::waitUntil([&] { return !isRunning(ended); }));
    struct Case {
        ProcessId pid;
        int errorNumber;
    };
    // An ended process has no /proc entry, hence ENOENT; 0 and -1 are no process ids and give
    // ESRCH. For pid 0 the text is "/proc/0/exe: " followed by the system's words for ESRCH.
    for (const Case& c : {Case{ended, ENOENT}, Case{0, ESRCH}, Case{-1, ESRCH}}) {
        const Result<std::string> exe = processExePath(c.pid);
        EXPECT_FALSE(exe) << c.pid;
        EXPECT_EQ(exe.kind(), FailureKind::System) << c.pid;
        EXPECT_EQ(exe.errorNumber(), c.errorNumber) << c.pid;
        EXPECT_EQ(exe.text(),
                  "/proc/" + std::to_string(c.pid) + "/exe: " + std::strerror(c.errorNumber));
        EXPECT_EQ(exe.valueOr("none"), "none");
    }
}

// Makes pidfd_open and pidfd_send_signal fail with ENOSYS in this process, as
// on kernels before 5.3 or under a container policy that forbids them.
bool withoutPidfd() {
    // Loads the system call number and compares it twice. pidfd_open jumps over the next test to
    // the ENOSYS return; pidfd_send_signal falls through to that same return; any other number
    // skips it and is allowed. The jump counts are relative, so a line added here means recounting
    // them.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
    // Without no-new-privileges an unprivileged process may not install a filter. A filter cannot
    // be taken off again and passes to children, so this must run in a process that ends
    // afterwards.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The same contract where the kernel has no pidfd: start-time checks stand in.
int runWithoutPidfd(const std::filesystem::path& dir) {
    // The filter is tried out first, or the rest could pass by way of pidfd. Each step has its own
    // exit code, 10 to 15, which tells where it failed; 0 means that all held.
    if (!withoutPidfd() || ::syscall(SYS_pidfd_open, ::getpid(), 0) != -1 || errno != ENOSYS)
        return 10;
    const auto report = dir / "report";
    const ProcessId pid = startDetached(kHelper.string(), {"--report", report.string()}).valueOr(0);
    if (pid <= 0 || !readHelperReport(report))
        return 11;
    const auto info = processInfo(pid);
    if (ProcessHandle::open(pid, info.startTime + 1).isValid())
        return 12;
    const ProcessHandle h = ProcessHandle::open(pid, info.startTime);
    if (!h.isValid() || h.wait(50) != ProcessHandle::WaitResult::TimedOut)
        return 13;
    if (!h.kill() || h.wait(10000) != ProcessHandle::WaitResult::Ended)
        return 14;
    if (h.kill() || isRunning(pid))
        return 15;
    return 0;
}

TEST_F(ProcessTest, WithoutPidfdTheStartTimeGuardsThePid) {
    // In this style the child runs the test program anew up to the EXPECT_EXIT, instead of going
    // on from a bare fork. It therefore passes through SetUp and has a temporary folder of its
    // own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = tmp.path();
    // The child ends with _Exit, past the fixture's clean-up: it removes its own folder.
    auto inChild = [&dir] {
        const int status = runWithoutPidfd(dir);
        // The overload with an error code does not throw, so a failed removal cannot replace the
        // status to be returned.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return status;
    };
    EXPECT_EXIT(std::_Exit(inChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::platform
