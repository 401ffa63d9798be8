// Real processes for the logging tests: a test folder holding the stand-in log server (under
// its installation name) and the logging client helper, the client driven through its
// standard input and output, and readers of what the stand-in wrote.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logging/ModuleRecords.h"
#include "devlib/pipes/QueueCopyLayout.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"
#include "platform/tests/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace vesk::test {

namespace fs = std::filesystem;

// The client helper, started by the test and talked to line by line.
class ClientProcess {
public:
    explicit ClientProcess(const fs::path& program) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&_pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
            _pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        _toChild = in[1];
        _fromChild = out[0];
    }

    ~ClientProcess() { finish(); }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool running() const { return _pid > 0; }
    pid_t pid() const { return _pid; }

    // Sends a command without waiting for its answer.
    bool send(const std::string& command) {
        const std::string line = command + "\n";
        return _toChild >= 0 &&
               ::write(_toChild, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // Sends a command and returns its answer line ("" when none came in time).
    std::string ask(const std::string& command, int timeoutMs = 60000) {
        if (!send(command))
            return {};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string answer = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return answer;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return {};
            pollfd p{_fromChild, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(_fromChild, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // "OK 1" -> true; anything else false.
    bool yes(const std::string& command) { return ask(command) == "OK 1"; }

    // The value of one "key=value" of the state line.
    long state(const std::string& key) {
        std::istringstream in(ask("state"));
        std::string word;
        while (in >> word) {
            if (word.rfind(key + "=", 0) == 0)
                return std::stol(word.substr(key.size() + 1));
        }
        return -1;
    }

    // Ends the client with SIGKILL, wherever it is, and reaps it.
    void kill() {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        ::close(_toChild);
        ::close(_fromChild);
        _toChild = _fromChild = -1;
        _pid = 0;
    }

    // Asks the client to end and waits for it; its exit status, or -1.
    int finish() {
        if (_pid <= 0)
            return -1;
        ask("quit", 30000);
        ::close(_toChild);
        _toChild = -1;
        int status = 0;
        const bool ended =
            waitUntil([&] { return ::waitpid(_pid, &status, WNOHANG) == _pid; }, 60000);
        if (!ended) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &status, 0);
        }
        ::close(_fromChild);
        _pid = 0;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t _pid = 0;
    int _toChild = -1;
    int _fromChild = -1;
    std::string _buffer;
};

// One record that reached the stand-in.
struct Received {
    std::int32_t channelID;
    StLogMessage message;
};

// The test folder with the two programs copied in.
class LogTestFolder {
public:
    LogTestFolder(const fs::path& standIn, const fs::path& client) {
        if (!_dir.ok())
            return;
        copyProgram(standIn, server());
        copyProgram(client, clientProgram());
    }

    // How long a stand-in is given to end on SIGTERM before it is killed.
    static constexpr std::uint32_t StandInEndMs = 3000;

    // Ends the stand-ins still running with SIGTERM, so that they close their pipes; one that
    // does not end in time is killed, and the shared memory the stand-ins made is removed.
    ~LogTestFolder() {
        std::error_code error;
        const fs::path program = fs::weakly_canonical(server(), error);
        std::vector<platform::ProcessHandle> running;
        for (const auto& e : events()) {
            if (e.word != "START" && e.word != "START_WITHOUT_PIPE")
                continue;
            // Only this folder's stand-in, pinned by its handle first: the signal never goes
            // to a later process that got its pid.
            const platform::ProcessInfo info = platform::processInfo(e.pid);
            if (info.pid == 0 || info.exePath != program.string())
                continue;
            auto h = platform::ProcessHandle::open(info.pid, info.startTime);
            if (h.isValid() && !h.hasEnded() && ::kill(info.pid, SIGTERM) == 0)
                running.push_back(std::move(h));
        }
        for (const auto& h : running) {
            if (h.wait(StandInEndMs) != platform::ProcessHandle::WaitResult::Ended && h.kill())
                h.wait(5000);
        }
        for (const std::string& name : standInSegments())
            (void)platform::SharedMemory::remove(name);
    }

    const fs::path& path() const { return _dir.path(); }
    fs::path server() const { return _dir.path() / "VeskLogServer"; }
    fs::path clientProgram() const { return _dir.path() / "log_client"; }

    // Starts the stand-in from the test, as another program of the installation would.
    platform::ProcessId startServer(const std::vector<std::string>& args = {}) {
        const platform::ProcessId pid = platform::startDetached(server().string(), args).valueOr(0);
        waitUntil([&] { return hasEvent(pid, "START"); }, 30000);
        return pid;
    }

    // Replaces the control file in one step.
    void control(const std::string& text) {
        const fs::path tmp = _dir.path() / "VeskLogServer.control.tmp";
        std::ofstream(tmp) << text;
        fs::rename(tmp, _dir.path() / "VeskLogServer.control");
    }

    // Switches one stand-in to the given modes (none for an empty set) and waits until it has
    // taken them up.
    bool switchModes(platform::ProcessId pid, const std::set<std::string>& modes) {
        std::string text;
        std::string words;
        for (const auto& m : modes) {
            text += m + " " + std::to_string(pid) + "\n";
            words += words.empty() ? m : " " + m;
        }
        control(text);
        return waitUntil(
            [&] {
                std::optional<std::string> last;
                for (const auto& e : events())
                    if (e.pid == pid && e.word == "MODES")
                        last = e.rest;
                return last ? *last == words : modes.empty();
            },
            30000);
    }

    // Event lines: pid, word, rest.
    struct Event {
        platform::ProcessId pid;
        std::string word;
        std::string rest;
    };
    std::vector<Event> events() const {
        std::vector<Event> list;
        std::ifstream in(_dir.path() / "VeskLogServer.events");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            Event e{};
            s >> e.pid >> e.word;
            std::getline(s, e.rest);
            if (!e.rest.empty() && e.rest.front() == ' ')
                e.rest.erase(0, 1);
            list.push_back(e);
        }
        return list;
    }
    // What the stand-ins were asked, without the steady watchdog and keep-alive lines: for a
    // failure's report.
    void printEvents() const {
        for (const auto& e : events())
            if (e.word != "WD" && e.word != "KEEPALIVE")
                std::printf("  stand-in %d: %s %s\n", static_cast<int>(e.pid), e.word.c_str(),
                            e.rest.substr(0, 60).c_str());
    }
    std::size_t count(const std::string& word, platform::ProcessId pid = 0) const {
        std::size_t n = 0;
        for (const auto& e : events())
            n += e.word == word && (pid == 0 || e.pid == pid);
        return n;
    }
    bool hasEvent(platform::ProcessId pid, const std::string& word) const {
        return count(word, pid) != 0;
    }
    std::vector<platform::ProcessId> standInPids() const {
        std::vector<platform::ProcessId> pids;
        for (const auto& e : events())
            if (e.word == "START")
                pids.push_back(e.pid);
        return pids;
    }

    // Names of the shared memory that the stand-ins make: the request pipe of this folder
    // and the input pipe of every channel they created.
    std::vector<std::string> standInSegments() const {
        std::error_code error;
        const fs::path dir = fs::weakly_canonical(_dir.path(), error);
        std::vector<std::string> names = {
            queueCopyMappingName(moduleRequestPipeName(dir.string() + "/", "VeskLogServer"), 0)};
        for (const auto& e : events()) {
            if (e.word != "CREATE")
                continue;
            std::istringstream s(e.rest);
            long client = 0, channel = 0, started = 0, flag = 0;
            std::int32_t moduleID = 0;
            if (s >> client >> channel >> started >> flag >> moduleID)
                names.push_back(
                    queueCopyMappingName(channelPipeName(moduleID, EChannelPipe::Input1), 0));
        }
        return names;
    }

    std::vector<Received> received() const {
        std::vector<Received> list;
        std::ifstream in(_dir.path() / "VeskLogServer.received", std::ios::binary);
        Received r{};
        while (in.read(reinterpret_cast<char*>(&r.channelID), sizeof r.channelID) &&
               in.read(reinterpret_cast<char*>(&r.message), sizeof r.message))
            list.push_back(r);
        return list;
    }

    // Waits until the stand-in has received at least n records.
    bool waitReceived(std::size_t n, int timeoutMs = 30000) const {
        return waitUntil([&] { return received().size() >= n; }, timeoutMs);
    }

private:
    TempDir _dir;
};

}  // namespace vesk::test
