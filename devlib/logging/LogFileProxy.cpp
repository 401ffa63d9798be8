/*
 * Puts each write override behind one gate, which checks that the server's channel is usable, lets
 * the base class queue the record and then notifies the server. When something is missing the gate
 * runs the set-up, whose steps have a fixed order: create the channel, start it, attach the pipe,
 * report lost messages, release the restart notice. The gate reads its state without _setUpMutex;
 * set-ups run one at a time under it.
 */
#include "devlib/logging/LogFileProxy.h"

#include "devlib/logging/LostMessages.h"

namespace vesk {

namespace {

// The first proxy of the process binds the module record; it stays bound.
std::atomic<bool> s_moduleBound{false};

}  // namespace

CLogFileProxy::CLogFileProxy(std::string name, bool enabled, std::string moduleName,
                             std::string moduleVersion)
    : ALogFile(std::move(name), enabled, std::move(moduleName), std::move(moduleVersion)),
      _channel(std::make_shared<Channel>(enabled ? 1 : 0)) {
    // exchange returns the previous value, so of several constructors running at once exactly one
    // sees false and binds the module.
    if (!s_moduleBound.exchange(true))
        _channel->module()->bindModule(std::string(ModulePath), BindFlags);
    // The result can be dropped: while the channel is not created, _setUp sends the request again
    // from a later write.
    sendLogFileInfo();
}

CLogFileProxy::~CLogFileProxy() {
    _channel->deleteChannel(false, RequestTimeoutMs);
}

std::string CLogFileProxy::makeLogFileInfo(const std::string& name, const std::string& moduleName,
                                           const std::string& moduleVersion) {
    std::string info = name;
    if (!moduleName.empty()) {
        info += '\n';
        info += moduleName;
        if (!moduleVersion.empty()) {
            info += '\n';
            info += moduleVersion;
        }
    }
    // Appended as a character, so the zero counts in size() and is sent with the text. Name "A",
    // module "M" and version "1" give five characters plus the zero, 6 bytes.
    info += '\0';
    return info;
}

bool CLogFileProxy::sendLogFileInfo() {
    return _sendLogFileInfo(RequestTimeoutMs, -1);
}

bool CLogFileProxy::_sendLogFileInfo(int answerTimeoutMs, int connectTimeoutMs) {
    if (!isEnabled())
        return false;
    const std::string info = makeLogFileInfo(name(), moduleName(), moduleVersion());
    if (info.size() > StModuleChanReq::DataCapacity)
        return false;
    return _channel->createChannel(info.data(), static_cast<unsigned>(info.size()), answerTimeoutMs,
                                   connectTimeoutMs);
}

bool CLogFileProxy::_bindPipe(int attempts) {
    // Read before the binding: if the module restarts meanwhile, the stored number is older than
    // the current one and the gate asks for another binding. Read afterwards, it could pass a
    // stale binding as current.
    const std::uint64_t generation = _channel->module()->restartGeneration();
    if (!_channel->bindInputPipe(getDataPipe()))
        return false;
    const auto pipe = _channel->openInputPipe(attempts);
    if (!pipe || !pipe->isInitialized())
        return false;
    _boundGeneration = generation;
    return true;
}

bool CLogFileProxy::_setUp(bool& notice) {
    std::lock_guard<std::mutex> lock(_setUpMutex);
    StProxyModule& module = *_channel->module();
    if (module.isRestartPending()) {
        // Keeps the gate closed until a set-up succeeds. This return comes before the retry pause
        // is set, so it does not delay the first write after the restart.
        _restartNoticePending = true;
        return false;
    }
    bool rebind =
        _boundGeneration.load() != module.restartGeneration() || !_channel->isInputReady();
    if (_channel->isCreated() && _channel->isStarted() && !rebind &&
        !_restartNoticePending.load() && _channel->lostCount() == 0)
        return true;  // another thread has set it up meanwhile

    const auto now = Clock::now();
    if (now < _nextSetUp)
        return false;
    const auto failed = [&] {
        _nextSetUp = now + std::chrono::milliseconds(SetupRetryIntervalMs);
        return false;
    };
    if (!_channel->isCreated() && !_sendLogFileInfo(WriteSetupTimeoutMs, WriteSetupTimeoutMs))
        return failed();
    if (!_channel->isStarted()) {
        if (_channel->startChannel(nullptr, 0, WriteSetupTimeoutMs))
            rebind = true;
        if (!_channel->isStarted())
            return failed();
    }
    if (_restartNoticePending.load())
        rebind = true;
    if (rebind && !_bindPipe(WriteSetupTimeoutMs))
        return failed();
    // Before anything else reaches the new module: it stands where the lost messages were.
    if (!_reportLostMessages())
        return failed();
    // The exchange gives the notice to one caller only. The flag must be down before that caller
    // writes the notice, which passes the same gate and would otherwise come back here. The lock
    // is released on return, so a set-up run by that nested write can take it.
    notice = _restartNoticePending.exchange(false);
    return true;
}

bool CLogFileProxy::_reportLostMessages() {
    const std::uint64_t lost = _channel->takeLostCount();
    if (lost == 0)
        return true;
    // A record of its own: the calling thread's record may be in the middle of its message.
    StLogMessage marker;
    makeLostMessagesMarker(marker, lost);
    if (!getDataPipe()->push(marker)) {
        // Handing the count back keeps lostCount() above zero, so the gate stays closed and a
        // later set-up tries the marker again.
        _channel->returnLostCount(lost);
        return false;
    }
    _channel->notifyChannel();
    return true;
}

template <class Operation>
bool CLogFileProxy::_gated(Operation&& operation) {
    if (!isEnabled())
        return false;
    const StProxyModule& module = *_channel->module();
    const bool ready = !module.isRestartPending() && _channel->isCreated() &&
                       _channel->isStarted() && !_restartNoticePending.load() &&
                       _boundGeneration.load() == module.restartGeneration() &&
                       _channel->isInputReady() && _channel->lostCount() == 0;
    if (!ready) {
        bool notice = false;
        if (!_setUp(notice))
            return false;
        // An ordinary type-4 message through this same gate; the message of this call
        // follows it.
        if (notice)
            writeMessage(LogMesError, std::string(RestartNotice));
    }
    if (operation()) {
        _channel->notifyChannel();
        return true;
    }
    // A lost-messages marker may have taken the message's place.
    if (!getDataPipe()->isEmpty(0))
        _channel->notifyChannel();
    return false;
}

bool CLogFileProxy::writeMessage(int type, const char* text, int length, const CLogMesArg* args,
                                 int argCount, int format) {
    // ALogFile is named explicitly because an unqualified call would reach this override again and
    // recurse without end. Capturing by reference is enough, since _gated runs the operation
    // before it returns.
    return _gated(
        [&] { return ALogFile::writeMessage(type, text, length, args, argCount, format); });
}

bool CLogFileProxy::writeBigDump(const void* data, unsigned size, int format) {
    return _gated([&] { return ALogFile::writeBigDump(data, size, format); });
}

bool CLogFileProxy::writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                                   int callCount, std::int64_t dataCount, int dataMax,
                                   int timeCount, std::uint16_t timeMax) {
    return _gated([&] {
        return ALogFile::writePerfStats(counterName, color, period, callCount, dataCount, dataMax,
                                        timeCount, timeMax);
    });
}

bool CLogFileProxy::setDescription(const std::string& text) {
    // When the gate refuses, the base method is not reached, so the stored description stays
    // unchanged too.
    return _gated([&] { return ALogFile::setDescription(text); });
}

}  // namespace vesk
