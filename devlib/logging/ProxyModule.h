// StProxyModule: the process-wide record of the one outside module (the log server) that this
// process's channels talk to.
//
// It finds the module process by its program name in the program directory or starts it,
// connects the request pipe (created by the module) and its own response pipe, and runs a
// supervisor thread while at least one channel is registered: the thread takes every answer
// and hands it to its channel, sends a watchdog request and a keep-alive for every channel
// each 2500 ms, and when no good watchdog answer came for more than 5000 ms it hands over to a
// restart thread. A module process that this process started is also waited on: its end hands
// over to the restart thread at once, without waiting for the silence. The restart stops and
// starts the module again when this process started it, otherwise it only waits for the module
// to answer again (it never kills a module it did not start); then it repeats each channel's
// creation, parameters and start, telling each channel whether the module process it had has
// ended (what that one never read is lost). A module process that ends while the restart sets
// it up is seen at once too (no wait for an answer outlasts the process), and the next one is
// started without a pause, once a restart; a restart that fails otherwise, or again, is tried
// again after a pause for as long as channels remain. Each successful restart raises the
// restart generation, by which log files that were idle meanwhile notice that they must bind
// their pipes again.
//
// Answers are read only through readModuleResponse(): a record with a code or size out of
// range is refused, reported on the standard error stream, and does not count as an answer.
// Shared memory of another user (or reachable by others) is never opened.
#pragma once

#include "devlib/core/EventFlag.h"
#include "devlib/logging/ModuleRecords.h"
#include "devlib/pipes/DataPipe.h"
#include "platform/Process.h"
#include "platform/ProcessPath.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

// What the module record needs of a channel.
class IModuleChannelClient {
public:
    virtual ~IModuleChannelClient() = default;
    virtual std::int32_t channelId() const = 0;
    virtual bool isCreated() const = 0;
    // Called on the supervisor thread for each checked answer with this channel's id.
    virtual void handleAnswer(const StModuleAnswer& answer) = 0;
    // Called on the restart thread once the module is connected again: sets up again what the
    // channel had. moduleEnded: the module process that served the channel before has ended,
    // so what it left unread in the channel's pipes will never be read. True when every
    // repeated request succeeded.
    virtual bool rebuildAfterRestart(bool moduleEnded) = 0;
};

class StProxyModule {
public:
    // Start flags.
    static constexpr int FlagStart = 1;      // start the module when no running copy is found
    static constexpr int FlagStopFirst = 2;  // stop a running copy first
    static constexpr int FlagKeepTimeout1 = 4;
    static constexpr int FlagKeepTimeout2 = 8;
    static constexpr int StoredFlags = 32768;  // as an argument: the stored flags

    // Records of the response pipe's queue. At 3136 bytes a cell this is about 98 MiB of
    // shared memory per client; when that cannot be had the smaller count is used.
    static constexpr std::uint32_t ResponseQueueItems = 32768;
    static constexpr std::uint32_t ResponseQueueItemsFallback = 2048;

    // Supervision timings. Only tests change them, before the first channel is created.
    struct Timings {
        int watchdogIntervalMs = 2500;
        int keepAliveIntervalMs = 2500;
        int silenceLimitMs = 5000;
        int restartStopTimeoutMs = 5000;
        int restartStartTimeoutMs = 60000;
        int restartRetryDelayMs = 5000;
        int requestTimeoutMs = 5000;   // channel requests repeated by a restart
        int connectTimeoutMs = 32768;  // a channel's creation waiting for the module
        int reconnectWatchdogMs = 20;  // the check of a module this process did not start
    };
    static const Timings& timings();
    static void setTimingsForTests(const Timings& timings);

    // The one record of the process.
    static std::shared_ptr<StProxyModule> instance();

    StProxyModule();
    ~StProxyModule();
    StProxyModule(const StProxyModule&) = delete;
    StProxyModule& operator=(const StProxyModule&) = delete;

    // modulePath: the module's program name relative to the program directory.
    void bindModule(const std::string& path, int flags);
    bool isBound() const;
    std::string modulePath() const;

    // Finds or starts the module and connects the pipes; true when this call connected.
    bool ensureModule(int timeoutMs, int flags);
    // Disconnects and ends the module process; true when it ended.
    bool stopModule(int timeoutMs);
    // A synchronous watchdog check of a connected module.
    bool sendWatchdog(int timeoutMs);

    void startSupervisor();
    void stopSupervisor();

    // Channels. The map keeps no channel alive: one that is destroyed is simply not found.
    void registerChannel(const std::shared_ptr<IModuleChannelClient>& channel);
    void unregisterChannel(std::int32_t channelID);
    std::size_t registeredChannels() const;
    // A channel's CREATE was answered successfully / it was deleted.
    void channelCreated() { _channelCount.fetch_add(1); }
    void channelDeleted() { _channelCount.fetch_sub(1); }
    std::int32_t channelCount() const { return _channelCount.load(); }
    // When no channel is registered, checks that a connected module still runs.
    void checkModuleBeforeFirstChannel();

    // The client id, drawn once for the process's first channel.
    std::int32_t clientID();

    bool pushRequest(const StModuleChanReq& request);
    // Pushes a channel's request and waits up to timeoutMs for its answer's event, which is
    // cleared first. False when the request was not pushed or no answer came: in time, or
    // before the module process it went to ended (none can come from it then).
    bool exchange(const StModuleChanReq& request, CEventFlag& answered, int timeoutMs);
    bool isRequestPipeReady();
    // Ends the module process (a DELETE answer may ask for it).
    bool stopModuleProcess(int timeoutMs);

    bool isConnected() const { return _connected.load(); }
    bool isRestartPending() const { return _restartPending.load(); }
    std::uint64_t restartGeneration() const { return _generation.load(); }
    bool isStartedByThisProcess() const { return _startedByThisProcess.load(); }
    bool isSupervisorRunning() const { return _supervisorRunning.load(); }
    platform::ProcessId processId() const { return _processId.load(); }
    std::uint64_t refusedAnswers() const { return _refusedAnswers.load(); }

    // Ends the supervisor and restart threads for good (at the end of the process).
    void shutdown();

private:
    std::string _requestPipeName() const;
    std::string _responsePipeName() const;
    // keepResponsePipe: a restart that starts the module again keeps the client's response
    // pipe (the other callers make it anew, as connecting does).
    bool _ensureModule(int timeoutMs, int flags, bool keepResponsePipe);
    bool _stopModule(int timeoutMs, bool keepResponsePipe);
    bool _stopModuleLocked(int timeoutMs, bool keepResponsePipe);
    bool _openRequestPipe(int timeoutMs, platform::ProcessId started);
    // Opens the request pipe, refusing the pipe of a module that has ended.
    bool _openServedRequestPipe(std::uint32_t attempts);
    bool _createResponsePipe();
    // The kept response pipe, emptied of the stopped module's answers, or a new one.
    bool _readyResponsePipe(bool keep);
    bool _reconnect(int timeoutMs, platform::ProcessId pid);
    std::vector<std::shared_ptr<IModuleChannelClient>> _snapshot() const;

    // The module process found or started last; pinned, so that its end is known for sure.
    struct ModuleProcess {
        platform::ProcessHandle handle;
        bool startedHere = false;  // waited on by the supervisor
    };
    void _setModuleProcess(platform::ProcessHandle handle, bool startedHere);
    std::shared_ptr<const ModuleProcess> _moduleProcess() const;
    static bool _hasEnded(const std::shared_ptr<const ModuleProcess>& process);
    enum class Attempt {
        Done,
        Failed,
        ModuleEnded  // the module process this attempt started or found has ended
    };
    // served: the module process the channels had before the restart began.
    Attempt _restartOnce(const std::shared_ptr<const ModuleProcess>& served);

    void _supervise();
    void _dispatch(const StModuleAnswer& answer);
    void _sendKeepAlives();
    void _startRestart();
    void _restartLoop();
    // Sleeps up to ms, in short steps, unless the record is shutting down; false when it is.
    bool _pause(int ms);

    StModuleChanReq _moduleRequest(std::int32_t code);

    // Serialises connecting and stopping; tried with a time limit so that no caller waits
    // longer than its own time-out for another one.
    std::timed_mutex _controlMutex;
    mutable std::mutex _stateMutex;  // modulePath, moduleFlags
    std::string _modulePath;
    int _moduleFlags = FlagStart;
    int _keptTimeouts[2] = {};
    bool _moduleLogging = true;

    mutable std::mutex _mapMutex;
    std::map<std::int32_t, std::weak_ptr<IModuleChannelClient>> _channels;
    std::atomic<std::int32_t> _channelCount{0};

    std::mutex _threadsMutex;
    std::thread _supervisor;
    std::thread _restart;
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _supervisorRunning{false};
    std::atomic<bool> _shuttingDown{false};

    mutable std::mutex _processMutex;
    std::shared_ptr<const ModuleProcess> _process;

    std::shared_ptr<CDataPipe<StModuleChanReq>> _requestPipe;
    std::shared_ptr<CDataPipe<StModuleChanResp>> _responsePipe;

    std::atomic<std::int32_t> _clientID{0};
    std::atomic<platform::ProcessId> _processId{0};
    std::atomic<bool> _connected{false};
    std::atomic<bool> _startedByThisProcess{false};
    std::atomic<bool> _restartPending{false};
    std::atomic<std::uint64_t> _generation{0};
    std::atomic<bool> _waitingWatchdog{false};
    std::atomic<bool> _watchdogOk{false};
    CEventFlag _watchdogEvent;
    std::atomic<std::uint64_t> _refusedAnswers{0};
};

}  // namespace vesk
