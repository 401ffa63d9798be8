#include "devlib/logging/ProxyModule.h"

#include "devlib/core/FaultLines.h"
#include "devlib/core/Identifiers.h"
#include "devlib/core/ProgramPaths.h"
#include "devlib/pipes/QueueCopy.h"
#include "devlib/process/ProcessControl.h"
#include "devlib/process/ProcessRegistry.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait of a loop that must notice the end of the process.
constexpr int kStepMs = 100;

// How often a supervisor that does not sleep asks whether the module process has ended; one
// that sleeps waits on the process instead and wakes when it ends.
constexpr int kEndCheckMs = 5;

StProxyModule::Timings s_timings;

std::int64_t msSince(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A peer that sends garbage could flood the error stream: the first few refusals are reported,
// then one in a thousand.
void reportRefusedAnswer(const StModuleChanResp& record, std::uint64_t count) {
    if (!isFaultLineDue(count))
        return;
    writeFaultLine("refused an answer of the log server (code " + std::to_string(record.code) +
                   ", data size " + std::to_string(record.dataSize) + "); " +
                   std::to_string(count) + " refused so far");
}

// Ends the threads of the process's record before the statics they use are destroyed. Statics
// go in the reverse order of their making: the process registry, which a restart uses while it
// stops or starts the module, is made before the record so that it outlives the record's
// threads.
struct ModuleHolder {
    ModuleHolder() { const CProcessRegistryLock madeFirst; }
    std::shared_ptr<StProxyModule> module = std::make_shared<StProxyModule>();
    ~ModuleHolder() { module->shutdown(); }
};

}  // namespace

const StProxyModule::Timings& StProxyModule::timings() {
    return s_timings;
}

void StProxyModule::setTimingsForTests(const Timings& timings) {
    s_timings = timings;
}

std::shared_ptr<StProxyModule> StProxyModule::instance() {
    static ModuleHolder holder;
    return holder.module;
}

StProxyModule::StProxyModule()
    : _requestPipe(std::make_shared<CDataPipe<StModuleChanReq>>()),
      _responsePipe(std::make_shared<CDataPipe<StModuleChanResp>>()) {}

StProxyModule::~StProxyModule() {
    shutdown();
    _watchdogEvent.set();
}

void StProxyModule::bindModule(const std::string& path, int flags) {
    std::lock_guard<std::mutex> lock(_stateMutex);
    _modulePath = path;
    if (flags != StoredFlags)
        _moduleFlags = flags;
}

bool StProxyModule::isBound() const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return !_modulePath.empty();
}

std::string StProxyModule::modulePath() const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _modulePath;
}

std::string StProxyModule::_requestPipeName() const {
    return moduleRequestPipeName(getExeDir(), modulePath());
}

std::string StProxyModule::_responsePipeName() const {
    return moduleResponsePipeName(getExeDir(), modulePath(), _clientID.load());
}

std::int32_t StProxyModule::clientID() {
    std::int32_t id = _clientID.load();
    if (id == 0) {
        const auto drawn = static_cast<std::int32_t>(generateUniqueId());
        if (_clientID.compare_exchange_strong(id, drawn))
            id = drawn;
    }
    return id;
}

StModuleChanReq StProxyModule::_moduleRequest(std::int32_t code) {
    StModuleChanReq request;
    request.code = code;
    request.clientID = clientID();
    request.clientFlag = 1;
    return request;
}

bool StProxyModule::pushRequest(const StModuleChanReq& request) {
    return _requestPipe->push(request);
}

bool StProxyModule::exchange(const StModuleChanReq& request, CEventFlag& answered, int timeoutMs) {
    // Only the process the request goes to can answer it.
    const auto to = _moduleProcess();
    answered.reset();
    if (!pushRequest(request))
        return false;
    using WaitResult = platform::ProcessHandle::WaitResult;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!answered.isSet() && Clock::now() <= deadline) {
        // Waiting on the process wakes at its end, without waiting out the time-out.
        const WaitResult result =
            to && to->handle.isValid() ? to->handle.wait(1) : WaitResult::Failed;
        if (result == WaitResult::Ended)
            break;
        if (result == WaitResult::Failed)
            sleepMs(1);
    }
    return answered.isSet();
}

bool StProxyModule::isRequestPipeReady() {
    return _requestPipe->isInitialized();
}

bool StProxyModule::stopModuleProcess(int timeoutMs) {
    return stopProcess(modulePath(), getExeDir(), static_cast<std::uint32_t>(timeoutMs));
}

bool StProxyModule::ensureModule(int timeoutMs, int flags) {
    return _ensureModule(timeoutMs, flags, false);
}

bool StProxyModule::_ensureModule(int timeoutMs, int flags, bool keepResponsePipe) {
    std::unique_lock<std::timed_mutex> control(_controlMutex, std::defer_lock);
    if (!control.try_lock_for(std::chrono::milliseconds(std::max(timeoutMs, 0))) ||
        _shuttingDown.load())
        return false;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        if (flags == StoredFlags)
            flags = _moduleFlags;
        else if (!_restartPending.load())
            _moduleFlags = flags;
        path = _modulePath;
    }
    if (path.empty() || _connected.load())
        return false;

    const std::string dir = getExeDir();
    platform::ProcessId pid = 0;
    platform::ProcessHandle process;
    bool startedHere = false;
    if ((flags & FlagStart) != 0) {
        if ((flags & FlagStopFirst) != 0)
            _stopModuleLocked(5000, false);
        else
            findProcess(path, dir, process, &pid);
        if (pid == 0) {
            std::vector<std::string> args;
            if (!_moduleLogging)
                args.push_back("-nolog");
            _startedByThisProcess = true;
            pid = startProcess(path, args);
            // Invalid when it has ended already; the connection below then fails.
            process = platform::ProcessHandle::open(pid);
            startedHere = true;
        }
    } else {
        findProcess(path, dir, process, &pid);
    }
    _processId = pid;
    if (pid == 0 && !_restartPending.load())
        return false;

    // The response pipe is only set up again while nobody reads it.
    stopSupervisor();
    if (pid != 0)
        _setModuleProcess(std::move(process), startedHere);
    _requestPipe->setName(_requestPipeName(), 0);
    _responsePipe->setName(_responsePipeName(), 0);
    if (_startedByThisProcess.load() || !_restartPending.load()) {
        bool connected = _openRequestPipe(timeoutMs, pid) && _readyResponsePipe(keepResponsePipe);
        // Making the response pipe takes a while; a request pipe whose name was taken over
        // meanwhile is opened again.
        if (connected && _requestPipe->isStale())
            connected = _openRequestPipe(timeoutMs, pid);
        _connected = connected;
    } else
        _reconnect(timeoutMs, pid);

    _keptTimeouts[0] = (flags & FlagKeepTimeout1) != 0 ? timeoutMs : 0;
    _keptTimeouts[1] = (flags & FlagKeepTimeout2) != 0 ? timeoutMs : 0;
    const bool connected = _connected.load();
    if (connected && registeredChannels() > 0)
        startSupervisor();
    return connected;
}

bool StProxyModule::_openRequestPipe(int timeoutMs, platform::ProcessId pid) {
    // In short steps, so that the end of the process or of the module stops the wait.
    const auto start = Clock::now();
    for (;;) {
        const std::int64_t left = timeoutMs - msSince(start);
        const auto attempts =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, kStepMs));
        if (_openServedRequestPipe(attempts))
            return true;
        if (left <= 0 || _shuttingDown.load() || (pid != 0 && !platform::isRunning(pid)))
            return false;
    }
}

bool StProxyModule::_openServedRequestPipe(std::uint32_t attempts) {
    if (!_requestPipe->open(attempts))
        return false;
    // A module that ended right after the open leaves a pipe nobody answers from.
    if (!_requestPipe->isStale())
        return true;
    _requestPipe->close();
    return false;
}

bool StProxyModule::_readyResponsePipe(bool keep) {
    if (!keep || !_responsePipe->isInitialized())
        return _createResponsePipe();
    // What is left in it came from the module that was stopped: no request of the new one's
    // may be taken for answered by it.
    StModuleChanResp stale;
    while (_responsePipe->pop(stale)) {
    }
    return true;
}

bool StProxyModule::_createResponsePipe() {
    // Clients killed before they closed their response pipes left them behind; nobody else
    // would ever remove them.
    removeAbandonedQueueCopies(moduleResponsePipePrefix(getExeDir(), modulePath()));
    for (const std::uint32_t items : {ResponseQueueItems, ResponseQueueItemsFallback}) {
        if (_responsePipe->create(items))
            return true;
    }
    return false;
}

bool StProxyModule::_reconnect(int timeoutMs, platform::ProcessId pid) {
    _responsePipe->close();
    const std::string path = modulePath();
    const std::string dir = getExeDir();
    const auto start = Clock::now();
    while (!_connected.load() && msSince(start) < timeoutMs && !_shuttingDown.load()) {
        if (pid == 0) {
            platform::ProcessHandle process;
            findProcess(path, dir, process, &pid);
            _processId = pid;
            if (pid != 0)
                _setModuleProcess(std::move(process), false);
        }
        if (pid != 0 && _openServedRequestPipe(10)) {
            if (!_responsePipe->isInitialized())
                _createResponsePipe();
            if (!_responsePipe->isInitialized())
                break;
            startSupervisor();
            _connected = true;
            _connected = sendWatchdog(timings().reconnectWatchdogMs);
        }
        if (!_connected.load())
            sleepMs(10);
    }
    return _connected.load();
}

bool StProxyModule::stopModule(int timeoutMs) {
    return _stopModule(timeoutMs, false);
}

bool StProxyModule::_stopModule(int timeoutMs, bool keepResponsePipe) {
    std::unique_lock<std::timed_mutex> control(_controlMutex, std::defer_lock);
    if (!control.try_lock_for(std::chrono::milliseconds(std::max(timeoutMs, 0))))
        return false;
    return _stopModuleLocked(timeoutMs, keepResponsePipe);
}

bool StProxyModule::_stopModuleLocked(int timeoutMs, bool keepResponsePipe) {
    _connected = false;
    stopSupervisor();
    if (!keepResponsePipe)
        _responsePipe->close();
    const std::string path = modulePath();
    const std::string dir = getExeDir();
    const auto timeout = static_cast<std::uint32_t>(std::max(timeoutMs, 0));
    if (!isProcessRunning(path, dir))
        return false;
    if (!_requestPipe->isInitialized())
        _requestPipe->open(0);
    bool stopped = false;
    if (_requestPipe->isInitialized()) {
        if (pushRequest(_moduleRequest(MODULE_REQ_TERMINATE))) {
            stopped = stopProcess(path, dir, timeout);
        } else {
            stopProcess(path, dir, 0);
        }
        _requestPipe->close();
    } else {
        stopped = stopProcess(path, dir, 0);
    }
    _processId = 0;
    return stopped;
}

bool StProxyModule::sendWatchdog(int timeoutMs) {
    if (!_connected.load())
        return false;
    // Cleared before the request goes out, so that only an answer to it can complete the wait.
    _watchdogEvent.reset();
    _watchdogOk = false;
    _waitingWatchdog = true;
    if (pushRequest(_moduleRequest(MODULE_REQ_WD)))
        _watchdogEvent.waitFor(timeoutMs);
    _waitingWatchdog = false;
    _watchdogEvent.reset();
    return _watchdogOk.load();
}

void StProxyModule::startSupervisor() {
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(_threadsMutex);
        if (_shuttingDown.load() || _supervisorRunning.load())
            return;
        ended = std::move(_supervisor);
    }
    if (ended.joinable())
        ended.join();  // it has left its loop
    std::lock_guard<std::mutex> lock(_threadsMutex);
    if (_shuttingDown.load() || _supervisorRunning.load())
        return;
    _stopRequested = false;
    _supervisorRunning = true;
    _supervisor = std::thread([this] { _supervise(); });
}

void StProxyModule::stopSupervisor() {
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(_threadsMutex);
        _stopRequested = true;
        // The supervisor itself may drop the last channel; it then just leaves its loop.
        if (_supervisor.get_id() == std::this_thread::get_id())
            return;
        running = std::move(_supervisor);
    }
    if (running.joinable())
        running.join();
}

void StProxyModule::shutdown() {
    _shuttingDown = true;
    std::thread restart;
    {
        std::lock_guard<std::mutex> lock(_threadsMutex);
        if (_restart.get_id() != std::this_thread::get_id())
            restart = std::move(_restart);
    }
    if (restart.joinable())
        restart.join();
    stopSupervisor();
}

void StProxyModule::registerChannel(const std::shared_ptr<IModuleChannelClient>& channel) {
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        _channels[channel->channelId()] = channel;
    }
    startSupervisor();
}

void StProxyModule::unregisterChannel(std::int32_t channelID) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        _channels.erase(channelID);
        empty = _channels.empty();
    }
    if (empty)
        stopSupervisor();
}

std::size_t StProxyModule::registeredChannels() const {
    std::lock_guard<std::mutex> lock(_mapMutex);
    return _channels.size();
}

void StProxyModule::checkModuleBeforeFirstChannel() {
    if (registeredChannels() != 0 || !_connected.load())
        return;
    if (!isProcessRunning(modulePath(), getExeDir()))
        _connected = false;
}

void StProxyModule::_setModuleProcess(platform::ProcessHandle handle, bool startedHere) {
    auto process = std::make_shared<ModuleProcess>();
    process->handle = std::move(handle);
    process->startedHere = startedHere;
    std::lock_guard<std::mutex> lock(_processMutex);
    _process = std::move(process);
}

std::shared_ptr<const StProxyModule::ModuleProcess> StProxyModule::_moduleProcess() const {
    std::lock_guard<std::mutex> lock(_processMutex);
    return _process;
}

bool StProxyModule::_hasEnded(const std::shared_ptr<const ModuleProcess>& process) {
    // A process that could not be pinned had ended before it was looked at.
    return !process || !process->handle.isValid() || process->handle.hasEnded();
}

std::vector<std::shared_ptr<IModuleChannelClient>> StProxyModule::_snapshot() const {
    std::vector<std::shared_ptr<IModuleChannelClient>> channels;
    std::lock_guard<std::mutex> lock(_mapMutex);
    for (const auto& [id, weak] : _channels) {
        if (auto channel = weak.lock())
            channels.push_back(std::move(channel));
    }
    return channels;
}

void StProxyModule::_dispatch(const StModuleAnswer& answer) {
    std::shared_ptr<IModuleChannelClient> channel;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        const auto it = _channels.find(answer.channelID);
        if (it != _channels.end())
            channel = it->second.lock();
    }
    // Held until its answer is handled; released outside the map mutex, since the last
    // reference would unregister the channel.
    if (channel)
        channel->handleAnswer(answer);
}

void StProxyModule::_sendKeepAlives() {
    for (const auto& channel : _snapshot()) {
        if (!channel->isCreated())
            continue;
        StModuleChanReq request = _moduleRequest(CHAN_REQ_KEEPALIVE);
        request.channelID = channel->channelId();
        pushRequest(request);
    }
}

void StProxyModule::_supervise() {
    const Timings& t = timings();
    // Only a module this process started is waited on; one that another program started is
    // judged by its silence alone. The process does not change while the supervisor runs.
    auto watched = _moduleProcess();
    if (watched && (!watched->startedHere || !watched->handle.isValid()))
        watched.reset();
    auto lastSent = Clock::now();
    auto lastGood = lastSent;
    auto lastKeepAlive = lastSent;
    auto lastEndCheck = lastSent;
    bool ended = false;
    unsigned idle = 0;
    StModuleChanResp record;
    while (!_stopRequested.load()) {
        bool goodWatchdog = false;
        if (_responsePipe->pop(record)) {
            idle = 0;
            const auto answer = readModuleResponse(record);
            if (!answer) {
                reportRefusedAnswer(record, ++_refusedAnswers);
            } else if (answer->code == MODULE_REQ_WD) {
                if (answer->ok) {
                    lastGood = Clock::now();
                    goodWatchdog = true;
                }
                if (_waitingWatchdog.load() && !answer->unsolicited) {
                    if (answer->ok)
                        _watchdogOk = true;
                    _watchdogEvent.set();
                }
            } else {
                _dispatch(*answer);
            }
        } else if (idle < 32000) {
            ++idle;
        }

        if (_channelCount.load() > 0) {
            if (!_waitingWatchdog.load() && msSince(lastSent) > t.watchdogIntervalMs) {
                StModuleChanReq request = _moduleRequest(MODULE_REQ_WD);
                request.moduleStarted = _startedByThisProcess.load() ? 1 : 0;
                pushRequest(request);
                lastSent = Clock::now();
            }
            if (!_restartPending.load() && msSince(lastGood) > t.silenceLimitMs) {
                _startRestart();
                break;
            }
        } else {
            // Silence counts only while there are channels to serve.
            lastGood = lastSent = Clock::now();
        }
        if (goodWatchdog)
            _waitingWatchdog = false;
        if (_connected.load() && msSince(lastKeepAlive) > t.keepAliveIntervalMs) {
            lastKeepAlive = Clock::now();
            _sendKeepAlives();
        }

        // An ended process is not waited on again: that wait would return at once.
        using WaitResult = platform::ProcessHandle::WaitResult;
        const bool watching = watched && !ended;
        if (idle >= 100) {
            const auto pause = static_cast<std::uint32_t>(idle / 1000 + 1);
            const WaitResult result = watching ? watched->handle.wait(pause) : WaitResult::Failed;
            if (result == WaitResult::Ended)
                ended = true;
            else if (result == WaitResult::Failed)
                sleepMs(static_cast<int>(pause));
        } else {
            if (idle >= 10)
                std::this_thread::yield();
            if (watching && msSince(lastEndCheck) >= kEndCheckMs) {
                lastEndCheck = Clock::now();
                ended = watched->handle.hasEnded();
            }
        }
        // Whatever it still had to read waits for a new one; no silence need pass first. An end
        // seen while a restart sets the module up is that restart's to handle; should it have
        // finished first, the next one starts here.
        if (ended && !_restartPending.load()) {
            _startRestart();
            break;
        }
    }
    _supervisorRunning = false;
}

void StProxyModule::_startRestart() {
    _restartPending = true;
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(_threadsMutex);
        previous = std::move(_restart);
    }
    // A previous restart cleared the pending flag as its last act, so it is ending.
    if (previous.joinable())
        previous.join();
    std::lock_guard<std::mutex> lock(_threadsMutex);
    if (!_shuttingDown.load())
        _restart = std::thread([this] { _restartLoop(); });
}

void StProxyModule::_restartLoop() {
    // The process that served the channels: an attempt that fails may already have found or
    // started another one.
    const auto served = _moduleProcess();
    bool retriedAtOnce = false;
    for (;;) {
        if (_shuttingDown.load())
            return;
        if (registeredChannels() == 0) {
            // Nothing left to restore; the next channel connects anew.
            _connected = false;
            _restartPending = false;
            return;
        }
        const Attempt attempt = _restartOnce(served);
        if (attempt == Attempt::Done) {
            ++_generation;
            _restartPending = false;
            return;
        }
        // A module that ended while it was set up is started again at once, as one that ends
        // later would be; only once, so that one that cannot stay up is not started over and
        // over without a pause.
        if (attempt == Attempt::ModuleEnded && !retriedAtOnce) {
            retriedAtOnce = true;
            continue;
        }
        if (!_pause(timings().restartRetryDelayMs))
            return;
    }
}

StProxyModule::Attempt StProxyModule::_restartOnce(
    const std::shared_ptr<const ModuleProcess>& served) {
    const Timings& t = timings();
    const auto before = _moduleProcess();
    // Channels set up on a module that has ended meanwhile serve nobody.
    const auto outcome = [&](bool ok) {
        const auto found = _moduleProcess();
        if (found != before && _hasEnded(found))
            return Attempt::ModuleEnded;
        return ok ? Attempt::Done : Attempt::Failed;
    };
    int flags = 0;
    // Making the large response pipe anew would take longer than the rest of the restart, so
    // a module this process stops and starts again answers into the same one.
    const bool startsAgain = _startedByThisProcess.load();
    if (startsAgain) {
        _stopModule(t.restartStopTimeoutMs, true);
        flags = FlagStart;
    } else {
        _connected = false;
    }
    if (!_ensureModule(t.restartStartTimeoutMs, flags, startsAgain))
        return outcome(false);
    startSupervisor();
    // Asked once the module is connected again: one that only fell silent may be back.
    const bool servedEnded = _hasEnded(served);
    bool ok = true;
    for (const auto& channel : _snapshot()) {
        if (_shuttingDown.load())
            return Attempt::Failed;
        if (!channel->rebuildAfterRestart(servedEnded))
            ok = false;
    }
    return outcome(ok);
}

bool StProxyModule::_pause(int ms) {
    const auto start = Clock::now();
    while (msSince(start) < ms) {
        if (_shuttingDown.load())
            return false;
        sleepMs(std::min<int>(kStepMs, ms));
    }
    return !_shuttingDown.load();
}

}  // namespace vesk
