#include "platform/Process.h"

#include "platform/CpuTimes.h"
#include "platform/PollUntil.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool isGone(const ProcessStat& st) {
    return st.state == 'Z' || st.state == 'X';
}

int pidfdOpen(ProcessId pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// All of buf, retrying short writes; used between fork and exec, so no allocation.
void writeAll(int fd, const void* buf, std::size_t size) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execDetached(const char* path, char* const* argv, int reportFd, int maxFd) {
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    }
    // Everything above stderr goes at exec; the report pipe stays usable until then.
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < maxFd; ++fd) {
            if (fd != reportFd)
                ::close(fd);
        }
    }
    ::execv(path, argv);
    // Negative, unlike the pid that the middle process reports: the two writers
    // race, so the reader tells the words apart by sign, not by order.
    const std::int32_t err = errno > 0 ? -errno : -ENOEXEC;
    writeAll(reportFd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

Result<ProcessId> startDetached(const std::string& path, const std::vector<std::string>& args) {
    const auto fail = [&path](int e) {
        Failure failure = systemFailure("start " + path, e);
        failure.kind = e == ENOENT   ? FailureKind::NotFound
                       : e == EACCES ? FailureKind::Access
                       : e == EINVAL ? FailureKind::Invalid
                                     : FailureKind::System;
        return Result<ProcessId>(std::move(failure));
    };
    if (path.empty())
        return fail(ENOENT);
    // A NUL inside a text would silently cut it short in the new program.
    if (path.find('\0') != std::string::npos)
        return fail(EINVAL);
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos)
            return fail(EINVAL);
    }

    // Everything the children use is prepared here: they may not allocate.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int maxFd = 1024;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));

    // The pipe carries the grandchild's pid (or the middle's fork error as -errno)
    // from the middle process and, when exec fails, the grandchild's -errno; the
    // two may arrive in either order. End of file without an error word means
    // exec succeeded.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(errno);
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    const pid_t middle = ::fork();
    if (middle < 0)
        return fail(errno);
    if (middle == 0) {
        // The middle process exits at once, so the program is handed to the
        // reaper of orphans and never becomes our child or our zombie.
        ::close(reportRead.get());
        const pid_t child = ::_Fork();
        if (child == 0)
            execDetached(argv[0], argv.data(), reportWrite.get(), maxFd);
        const std::int32_t word = child > 0 ? child : -errno;
        writeAll(reportWrite.get(), &word, sizeof word);
        ::_exit(0);
    }
    reportWrite.reset();

    std::int32_t words[2] = {0, 0};
    std::size_t got = 0;
    char* dst = reinterpret_cast<char*>(words);
    while (got < sizeof words) {
        const ssize_t n = ::read(reportRead.get(), dst + got, sizeof words - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    reportRead.reset();
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    const std::size_t count = got / sizeof(std::int32_t);
    ProcessId pid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (words[i] < 0)
            return fail(-words[i]);
        pid = words[i];
    }
    if (pid <= 0)
        return fail(ECHILD);
    return pid;
}

std::vector<ProcessInfo> listProcesses() {
    std::vector<ProcessInfo> result;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir)
        return result;
    while (const dirent* e = ::readdir(dir.get())) {
        ProcessId pid = 0;
        const char* end = e->d_name + std::strlen(e->d_name);
        const auto [p, ec] = std::from_chars(e->d_name, end, pid);
        if (ec != std::errc() || p != end || pid <= 0)
            continue;
        ProcessInfo info = processInfo(pid);
        if (info.pid > 0)
            result.push_back(std::move(info));
    }
    std::sort(result.begin(), result.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return result;
}

ProcessInfo processInfo(ProcessId pid) {
    const auto st = readProcessStat(pid);
    if (!st || isGone(*st))
        return {};
    std::string exe = processExePath(pid).valueOr({});
    if (exe.empty())
        return {};
    return ProcessInfo{pid, std::move(exe), st->startTime};
}

bool isRunning(ProcessId pid) {
    const auto st = readProcessStat(pid);
    return st && !isGone(*st);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_pidfd(std::move(other.m_pidfd)),
      m_startTime(other.m_startTime) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, 0);
        m_pidfd = std::move(other.m_pidfd);
        m_startTime = other.m_startTime;
    }
    return *this;
}

ProcessHandle ProcessHandle::open(ProcessId pid) {
    const auto st = readProcessStat(pid);
    if (!st || isGone(*st))
        return {};
    return open(pid, st->startTime);
}

ProcessHandle ProcessHandle::open(ProcessId pid, std::uint64_t startTime) {
    if (pid <= 0)
        return {};
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0 && errno == ESRCH)
        return {};
    if (pidfd < 0)
        pidfd = -1;  // no pidfd here: fall back to start-time checks
    // The pidfd pins whatever had the pid when it was opened; it is the process
    // asked for only if that one is still there now.
    ProcessHandle h(pid, pidfd, startTime);
    if (!h.sameProcessLive())
        return {};
    return h;
}

bool ProcessHandle::sameProcessLive() const {
    const auto st = readProcessStat(m_pid);
    return st && st->startTime == m_startTime && !isGone(*st);
}

ProcessHandle::WaitResult ProcessHandle::wait(std::uint32_t timeoutMs) const {
    if (!isValid())
        return WaitResult::Failed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (m_pidfd.valid()) {
        short revents = 0;
        switch (pollUntil(m_pidfd.get(), POLLIN, deadline, &revents)) {
            case PollOutcome::Ready:
                return WaitResult::Ended;
            case PollOutcome::TimedOut:
                return WaitResult::TimedOut;
            case PollOutcome::Failed:
                return WaitResult::Failed;
        }
    }
    for (;;) {
        if (!sameProcessLive())
            return WaitResult::Ended;
        const auto now = Clock::now();
        if (now >= deadline)
            return WaitResult::TimedOut;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

bool ProcessHandle::kill() const {
    if (!isValid() || hasEnded())
        return false;
    if (m_pidfd.valid())
        return pidfdSendSignal(m_pidfd.get(), SIGKILL) == 0;
    return sameProcessLive() && ::kill(m_pid, SIGKILL) == 0;
}

void ProcessHandle::close() {
    m_pidfd.reset();
    m_pid = 0;
    m_startTime = 0;
}

}  // namespace vesk::platform
