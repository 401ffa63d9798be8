// CLogFileProxy: the log file that hands its messages to the outside log server.
//
// Each proxy is one module channel of the process's module record (StProxyModule), bound on
// first use to "VeskLogServer" in the program directory. The channel's input 1 is the log
// file's own data pipe: the proxy creates the channel (announcing the log file's name, module
// name and version), starts it, attaches its pipe to the queue the server created, and after
// each message tells the server that items wait. A disabled proxy never creates its channel,
// so a process whose only log files are disabled never starts the server.
//
// Every write passes a gate that sets up what is missing. While the server is being restarted
// writes are refused; the first write after the restart begins with the notice
// "VeskLogServer module was restarted due some error(s)." (type 4) and is then written
// itself. A log file that was idle during a restart binds its pipe again at its next write.
// When the server process had ended, the messages it never read are counted, and the first
// record the new server gets on the channel is a lost-messages marker with that count (before
// the notice).
// Set-up from a write waits at most WriteSetupTimeoutMs for each answer, and after a failed
// set-up writes are refused at once for SetupRetryIntervalMs, so a write never blocks for long.
// writeDataChunks bypasses the gate: it pushes into the pipe without notifying.
#pragma once

#include "devlib/logging/LogFile.h"
#include "devlib/logging/ModuleChannel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk {

class CLogFileProxy : public ALogFile {
public:
    using Channel = AModuleChannelProxy<StLogMessage, int>;

    static constexpr std::string_view ModulePath = "VeskLogServer";
    static constexpr int BindFlags = StProxyModule::FlagStart | StProxyModule::FlagKeepTimeout1;
    static constexpr std::string_view RestartNotice =
        "VeskLogServer module was restarted due some error(s).";
    // Waits of the construction and destruction.
    static constexpr int RequestTimeoutMs = 5000;
    // Waits of a set-up that a write runs, and the pause after one that failed.
    static constexpr int WriteSetupTimeoutMs = 500;
    static constexpr int SetupRetryIntervalMs = 1000;

    CLogFileProxy(std::string name, bool enabled, std::string moduleName,
                  std::string moduleVersion);
    ~CLogFileProxy() override;

    using ALogFile::writeMessage;
    bool writeMessage(int type, const char* text, int length, const CLogMesArg* args, int argCount,
                      int format) override;
    bool writeBigDump(const void* data, unsigned size, int format) override;
    bool writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                        int callCount, std::int64_t dataCount, int dataMax, int timeCount,
                        std::uint16_t timeMax) override;
    bool setDescription(const std::string& text) override;

    // Creates the channel with the log file's information; false when disabled, when the
    // information does not fit the 1024 bytes of a request, or when the creation fails.
    bool sendLogFileInfo();

    // The channel's CREATE data: the name, then a line feed and the module name when that is
    // not empty, followed (when the version is not empty) by a line feed and the version,
    // then one zero byte.
    static std::string makeLogFileInfo(const std::string& name, const std::string& moduleName,
                                       const std::string& moduleVersion);

    const std::shared_ptr<Channel>& channel() const { return _channel; }

private:
    using Clock = std::chrono::steady_clock;

    template <class Operation>
    bool _gated(Operation&& operation);
    // Sets up what the gate found missing; notice tells that the restart notice is due.
    bool _setUp(bool& notice);
    bool _sendLogFileInfo(int answerTimeoutMs, int connectTimeoutMs);
    bool _bindPipe(int attempts);
    // Pushes the lost-messages marker with the count of messages that a module which ended
    // never read; false when it could not be pushed (the count is kept for the next try).
    bool _reportLostMessages();

    std::shared_ptr<Channel> _channel;
    std::mutex _setUpMutex;
    std::atomic<bool> _restartNoticePending{false};
    // The module's restart generation when the pipe was last bound.
    std::atomic<std::uint64_t> _boundGeneration{std::numeric_limits<std::uint64_t>::max()};
    Clock::time_point _nextSetUp{};
};

}  // namespace vesk
