// A child process made by fork() that runs one function, for tests of what crosses processes.
// The object owns the child: when it goes (also when a test fails half-way) a child still
// there is killed and reaped, so that no test leaves a process behind.
#pragma once

#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace vesk::test {

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // The child runs body and ends with its result as exit status, without running anything
    // the parent set up (destructors, atexit handlers).
    explicit ChildProcess(const std::function<int()>& body) {
        _pid = ::fork();
        if (_pid == 0)
            ::_exit(body());
    }
    ~ChildProcess() {
        if (_pid > 0 && !_reaped) {
            ::kill(_pid, SIGKILL);
            int status = 0;
            ::waitpid(_pid, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    bool started() const { return _pid > 0; }

    bool signal(int sig) const { return _pid > 0 && !_reaped && ::kill(_pid, sig) == 0; }

    // The exit status once the child has ended; -1 when a signal ended it or it did not end
    // within `limit` (it is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = Clock::now() + limit;
        while (!_reaped) {
            int status = 0;
            const pid_t done = ::waitpid(_pid, &status, WNOHANG);
            if (done == _pid) {
                _reaped = true;
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                _signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                break;
            }
            if (done < 0 || Clock::now() > deadline) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                _reaped = true;
                _status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return _status;
    }
    // The signal that ended the child (after wait()), 0 when it ended by itself.
    int endedBySignal() const { return _signal; }

    // Waits until the child has stopped (SIGSTOP, including one it sent itself); false when
    // it did not within `limit` or ended instead.
    bool waitStopped(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + limit;
        while (!_reaped && Clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(_pid, &status, WNOHANG | WUNTRACED);
            if (done == _pid) {
                if (WIFSTOPPED(status))
                    return true;
                _reaped = true;
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                _signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    pid_t _pid = -1;
    bool _reaped = false;
    int _status = -1;
    int _signal = 0;
};

// A one-way byte channel between a parent and a forked child (both ends stay open in both).
class ByteChannel {
public:
    ByteChannel() {
        if (::pipe(_fd) != 0)
            _fd[0] = _fd[1] = -1;
    }
    ~ByteChannel() {
        for (int f : _fd) {
            if (f >= 0)
                ::close(f);
        }
    }
    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    bool send(char c) const { return ::write(_fd[1], &c, 1) == 1; }
    // The next byte, or 0 when none came within `limit`.
    char receive(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = Clock::now() + limit;
        char c = 0;
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            fd_set set;
            FD_ZERO(&set);
            FD_SET(_fd[0], &set);
            timeval tv{0, static_cast<suseconds_t>(std::min<long long>(left.count(), 10000))};
            if (::select(_fd[0] + 1, &set, nullptr, nullptr, &tv) > 0)
                return ::read(_fd[0], &c, 1) == 1 ? c : 0;
        }
        return 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    int _fd[2] = {-1, -1};
};

}  // namespace vesk::test
