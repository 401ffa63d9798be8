/*
 * Sends a channel's requests to its module, takes in the answers and looks after the pipe that
 * carries the items. A request is filled under _requestMutex and goes out through the module
 * record; handleAnswer then sets the state flags and after them the event the caller waits on. The
 * caller judges the outcome by the flags, not by how the wait ended. The pipes have a lock of
 * their own, _pipesMutex. What succeeded is remembered in the _want flags, from which
 * rebuildAfterRestart repeats the requests in the order create, parameters, start.
 */
#include "devlib/logging/ModuleChannel.h"

#include "devlib/core/Identifiers.h"
#include "devlib/logging/LostMessages.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace vesk {

// ---- AModuleChannel -------------------------------------------------------------------------

template <class TIn, class TOut>
AModuleChannel<TIn, TOut>::AModuleChannel()
    : _channelID(static_cast<std::int32_t>(generateUniqueId())) {}

template <class TIn, class TOut>
std::string AModuleChannel<TIn, TOut>::pipeName(EChannelPipe which) const {
    // Loaded once, so that the test and the name use the same id. With own id 7 the input is
    // ChanID_7_Input1 until the module gives, say, 42; from then on the name is ChanID_42_Input1.
    const std::int32_t moduleId = _moduleChannelID.load();
    return channelPipeName(moduleId != 0 ? moduleId : _channelID, which);
}

template <class TIn, class TOut>
void AModuleChannel<TIn, TOut>::setChannelParam(std::int32_t param,
                                                const std::uint8_t (&options)[4]) {
    // Nothing is sent here: the values travel with the next request that carries parameters. A
    // param of 0 also makes rebuildAfterRestart let the pipes go.
    _channelParam = param;
    std::memcpy(_channelOptions, options, sizeof _channelOptions);
}

template <class TIn, class TOut>
void AModuleChannel<TIn, TOut>::_setModuleChannelID(std::int32_t id) {
    _moduleChannelID = id;
}

template <class TIn, class TOut>
bool AModuleChannel<TIn, TOut>::bindInputPipe(std::shared_ptr<CDataPipe<TIn>> pipe) {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    if (_bindLocked || !pipe)
        return false;
    _inputPipe = std::move(pipe);
    _inputPipe->setName(pipeName(EChannelPipe::Input1), 0);
    // The pipe may come with or without a queue, so readiness follows the pipe's own state, while
    // a pipe is bound either way.
    _inputReady = _inputPipe->isInitialized();
    _inputBound = true;
    return true;
}

// Prepares the input pipe for open or create; the caller must hold _pipesMutex. A pipe that is
// present is closed and renamed rather than replaced, so shared pointers handed out earlier still
// refer to the channel's input. The name is made afresh because the module's id may have changed
// since the last call.
template <class TIn, class TOut>
std::shared_ptr<CDataPipe<TIn>> AModuleChannel<TIn, TOut>::_setUpInput() {
    const std::string name = pipeName(EChannelPipe::Input1);
    if (_inputPipe) {
        _inputPipe->close();
        _inputPipe->setName(name, 0);
    } else {
        _inputPipe = std::make_shared<CDataPipe<TIn>>(name, 0);
    }
    // Not ready until the caller's open or create succeeds, so notifyChannel returns false in the
    // meantime.
    _inputReady = false;
    return _inputPipe;
}

template <class TIn, class TOut>
std::shared_ptr<CDataPipe<TIn>> AModuleChannel<TIn, TOut>::openInputPipe(int attempts) {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    auto pipe = _setUpInput();
    // A negative number becomes 0; cast directly, -1 would turn into 4294967295 attempts.
    if (pipe->open(static_cast<std::uint32_t>(attempts < 0 ? 0 : attempts))) {
        _inputBound = true;
        _inputReady = true;
    }
    // Returned after a failed open as well, so a caller has to look at isInputReady, not at the
    // pointer.
    return pipe;
}

template <class TIn, class TOut>
std::shared_ptr<CDataPipe<TIn>> AModuleChannel<TIn, TOut>::createInputPipe(
    std::uint32_t maxItemsCount, std::uint32_t dataCapacity, std::uint32_t fixedItemSize) {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    auto pipe = _setUpInput();
    if (pipe->create(maxItemsCount, dataCapacity, fixedItemSize, false)) {
        _inputBound = true;
        _inputReady = true;
    }
    return pipe;
}

template <class TIn, class TOut>
void AModuleChannel<TIn, TOut>::detachChannelPipes() {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    _inputReady = false;
    if (_inputPipe)
        _inputPipe->close();
    if (_outputPipe)
        _outputPipe->close();
}

template <class TIn, class TOut>
void AModuleChannel<TIn, TOut>::detachChannelPipesOfEndedModule() {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    // Cleared before the pipe is emptied, so that no further notification is sent for it.
    _inputReady = false;
    if (_inputPipe) {
        // A writer that passed its checks before the module was found ended may still be in
        // its push: taken out once more after a moment. What comes later fails once the pipe
        // is closed.
        std::uint64_t lost = 0;
        TIn item{};
        for (int pass = 0; pass < 2; ++pass) {
            if (pass != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Each record adds what it stands for, not simply 1: a plain message, a marker with
            // count 5 and a cut marker add 1 + 5 + 0 = 6.
            while (_inputPipe->pop(item))
                lost += lostMessagesIn(item);
        }
        _lostCount.fetch_add(lost);
        _inputPipe->close();
    }
    if (_outputPipe)
        _outputPipe->close();
}

template <class TIn, class TOut>
void AModuleChannel<TIn, TOut>::_releasePipes() {
    // Called before the lock is taken, because it locks the same mutex, which is not recursive.
    detachChannelPipes();
    std::lock_guard<std::mutex> lock(_pipesMutex);
    _inputPipe.reset();
    _outputPipe.reset();
    _inputBound = false;
    _outputCount = 0;
}

template <class TIn, class TOut>
std::shared_ptr<CDataPipe<TIn>> AModuleChannel<TIn, TOut>::inputPipe() const {
    std::lock_guard<std::mutex> lock(_pipesMutex);
    return _inputPipe;
}

// ---- AModuleChannelProxy --------------------------------------------------------------------

template <class TIn, class TOut>
AModuleChannelProxy<TIn, TOut>::AModuleChannelProxy(std::uint8_t clientFlag, int)
    : _module(StProxyModule::instance()), _clientFlag(clientFlag) {
    // Filled once here and not changed afterwards, which lets notifyChannel push it without taking
    // _requestMutex.
    _notifyRequest.code = CHAN_REQ_NOTIFY1;
    _notifyRequest.clientID = _module->clientID();
    _notifyRequest.channelID = this->_channelID;
}

template <class TIn, class TOut>
AModuleChannelProxy<TIn, TOut>::~AModuleChannelProxy() {
    // No answer can reach a channel that is being destroyed, so nothing waits for one.
    deleteChannel(false, 0);
    for (auto& event : _events)
        event.set();
}

template <class TIn, class TOut>
void AModuleChannelProxy<TIn, TOut>::_setCreated(bool created) {
    // The exchange lets only a real change through, so the module record counts the channel once
    // in and once out, even when both a DELETE answer and deleteChannel report the end.
    if (_created.exchange(created) == created)
        return;
    if (created)
        _module->channelCreated();
    else
        _module->channelDeleted();
}

// Fills a request in place; the caller must have checked that length fits DataCapacity. With null
// data the bytes and size of the record's previous use stay, so a repeated request carries the
// same data. Non-null data with length 0 sets the size to 0 instead, which drops the old data.
template <class TIn, class TOut>
void AModuleChannelProxy<TIn, TOut>::_fillRequest(StModuleChanReq& request, std::int32_t code,
                                                  bool withParams, const char* data,
                                                  unsigned length) {
    request.code = code;
    request.clientID = _module->clientID();
    request.channelID = this->_channelID;
    if (withParams) {
        request.channelParam = this->_channelParam;
        std::memcpy(request.channelOptions, this->_channelOptions, sizeof request.channelOptions);
    }
    request.moduleStarted = _module->isStartedByThisProcess() ? 1 : 0;
    request.clientFlag = _clientFlag;
    if (data != nullptr) {
        std::memcpy(request.data, data, length);
        request.dataSize = static_cast<std::int32_t>(length);
    }
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::_exchange(const StModuleChanReq& request, Event event,
                                               int timeoutMs) {
    // Cleared before the request goes out, so that only an answer to it can complete the wait.
    const bool answered = _module->exchange(request, _events[event], timeoutMs);
    _events[event].reset();
    return answered;
}

template <class TIn, class TOut>
StModuleChanReq AModuleChannelProxy<TIn, TOut>::_simpleRequest(std::int32_t code) {
    StModuleChanReq request;
    request.code = code;
    request.clientID = _module->clientID();
    request.channelID = this->_channelID;
    return request;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::createChannel(const char* data, unsigned length, int timeoutMs,
                                                   int connectTimeoutMs) {
    if (this->_moduleChannelID.load() != 0 || _created.load() || _opened.load() ||
        length > StModuleChanReq::DataCapacity)
        return false;
    _module->checkModuleBeforeFirstChannel();
    if (connectTimeoutMs < 0)
        connectTimeoutMs = StProxyModule::timings().connectTimeoutMs;
    // Another channel may have connected the record meanwhile; then this call found it done.
    if (!_module->isConnected() &&
        !_module->ensureModule(connectTimeoutMs, StProxyModule::StoredFlags) &&
        !_module->isConnected())
        return false;
    const auto self = this->weak_from_this().lock();
    if (!self)
        return false;  // not owned by a shared pointer: no answer could ever find it
    // Registered before the request goes out, since the answer reaches the channel through the
    // module record.
    _module->registerChannel(self);
    {
        std::lock_guard<std::mutex> lock(_requestMutex);
        _fillRequest(_createRequest, MODULE_REQ_CREATE, true, data, length);
        _exchange(_createRequest, EvCreate, timeoutMs);
    }
    // A refusal and a time-out look the same here: in both cases the flag is still unset.
    if (!_created.load()) {
        _module->unregisterChannel(this->_channelID);
        return false;
    }
    // Set only after the module has confirmed, so a restart does not create a channel whose caller
    // was told that it failed.
    _wantCreated = true;
    return true;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::setChannelParams(const char* data, unsigned length,
                                                      int timeoutMs) {
    if (length > StModuleChanReq::DataCapacity)
        return false;
    std::lock_guard<std::mutex> lock(_requestMutex);
    // Creation, parameters and start each have a record of their own, so the data kept for one
    // kind is not overwritten by another.
    _fillRequest(_paramsRequest, CHAN_REQ_SETPARAMS, true, data, length);
    _exchange(_paramsRequest, EvSetParams, timeoutMs);
    const bool set = _paramsSet.load();
    if (set)
        _wantParams = true;
    return set;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::startChannel(const char* data, unsigned length,
                                                  int timeoutMs) {
    if (length > StModuleChanReq::DataCapacity)
        return false;
    std::lock_guard<std::mutex> lock(_requestMutex);
    _fillRequest(_startRequest, CHAN_REQ_START, true, data, length);
    _exchange(_startRequest, EvStart, timeoutMs);
    const bool running = _started.load() || _runningReported.exchange(false);
    if (running)
        _wantStarted = true;
    return running;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::stopChannel(bool wait, int timeoutMs) {
    std::lock_guard<std::mutex> lock(_requestMutex);
    const StModuleChanReq request = _simpleRequest(CHAN_REQ_STOP);
    if (wait)
        _exchange(request, EvStop, timeoutMs);
    else if (_module->pushRequest(request))
        _started = false;
    _runningReported = false;
    // An answer that says the channel still runs has set it started again.
    const bool stopped = !_started.load();
    // If a wait runs out on a running channel, _started is still true, so the wish to run stays
    // and a restart would start the channel again.
    if (stopped)
        _wantStarted = false;
    return stopped;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::deleteChannel(bool wait, int timeoutMs) {
    bool deleted = true;
    if (_created.load()) {
        // Called before _requestMutex is taken below, because stopChannel locks it itself.
        stopChannel(wait, timeoutMs);
        {
            std::lock_guard<std::mutex> lock(_requestMutex);
            const StModuleChanReq request = _simpleRequest(CHAN_REQ_DELETE);
            if (wait)
                _exchange(request, EvDelete, timeoutMs);
            else if (_module->pushRequest(request))
                _setCreated(false);
        }
        // Read before the flag is cleared below; afterwards every delete would look confirmed. A
        // wait that times out thus returns false, although the channel is given up on this side.
        deleted = !_created.load();
        // Counted out of the module record however the module answered.
        _setCreated(false);
        _paramsSet = false;
        this->_releasePipes();
    }
    // Cleared even for a channel that was not created, so that a later restart sets nothing up
    // again.
    _wantCreated = false;
    _wantParams = false;
    _wantStarted = false;
    // Comes last, because the answer to DELETE must still find the channel.
    _module->unregisterChannel(this->_channelID);
    return deleted;
}

template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::notifyChannel() {
    // Takes no _requestMutex, so a notification does not have to wait behind a request that is
    // waiting for its answer.
    if (_module->isRestartPending() || !_module->isRequestPipeReady() || !this->isInputReady())
        return false;
    return _module->pushRequest(_notifyRequest);
}

template <class TIn, class TOut>
StModuleAnswer AModuleChannelProxy<TIn, TOut>::lastAnswer() const {
    std::lock_guard<std::mutex> lock(_answerMutex);
    return _lastAnswer;
}

template <class TIn, class TOut>
void AModuleChannelProxy<TIn, TOut>::handleAnswer(const StModuleAnswer& answer) {
    {
        // The lock covers the copy alone and is released before the switch, whose DELETE case may
        // stop the module process.
        std::lock_guard<std::mutex> lock(_answerMutex);
        _lastAnswer = answer;
    }
    const bool ok = answer.ok;
    switch (answer.code) {
        case MODULE_REQ_CREATE:
            // In each case the flags are set before the event, so that the woken caller finds the
            // new state. A refusal sets the event too, which ends the wait at once instead of at
            // the time-out.
            if (ok)
                _setCreated(true);
            _events[EvCreate].set();
            break;
        case MODULE_REQ_OPEN_CHAN:
            if (ok) {
                // From here on pipeName uses the module's id; an input pipe opened earlier keeps
                // its old name until it is set up again.
                this->_setModuleChannelID(answer.value);
                _opened = true;
            }
            _events[EvOpenChan].set();
            break;
        case CHAN_REQ_SETPARAMS:
            if (ok)
                _paramsSet = true;
            _events[EvSetParams].set();
            break;
        case CHAN_REQ_GETPARAMS:
            if (ok)
                _paramsRead = true;
            _events[EvGetParams].set();
            break;
        case CHAN_REQ_DELETE:
            if (ok) {
                _setCreated(false);
                _paramsSet = false;
            }
            // The deleting thread need not wait while the module is being stopped.
            _events[EvDelete].set();
            if (ok && answer.terminateModule)
                _module->stopModuleProcess(5000);
            break;
        case CHAN_REQ_CLOSE:
            if (ok) {
                _opened = false;
                _paramsSet = false;
            }
            _events[EvClose].set();
            break;
        case CHAN_REQ_START:
            // A refused start whose answer says the channel runs counts as started, since the
            // caller wants a running channel.
            if (ok || answer.running) {
                _started = true;
                _runningReported = answer.running;
            }
            _events[EvStart].set();
            break;
        case CHAN_REQ_STOP:
            // Tested before ok: an answer with both set leaves the channel started, and
            // stopChannel returns false. With neither set the state stays as it was.
            if (answer.running) {
                _started = true;
                _runningReported = true;
            } else if (ok) {
                _started = false;
            }
            _events[EvStop].set();
            break;
        default:
            // Codes 17 to 24 share one result and one event. Other codes without a case, such as
            // 12, only update the last answer.
            if (answer.code >= CHAN_REQ_USER1 && answer.code <= CHAN_REQ_USER8) {
                _userResult = ok;
                _events[EvUser].set();
            }
            break;
    }
}

// Sets the channel up again with a new module process, from the _want flags. These are left alone
// on failure, so another call begins again with the creation.
template <class TIn, class TOut>
bool AModuleChannelProxy<TIn, TOut>::rebuildAfterRestart(bool moduleEnded) {
    const int timeoutMs = StProxyModule::timings().requestTimeoutMs;
    // With any other param the pipes stay attached across the restart.
    if (this->_channelParam == 0) {
        if (moduleEnded)
            this->detachChannelPipesOfEndedModule();
        else
            this->detachChannelPipes();
    }
    // What the previous module knew of the channel is gone with it, its id for it included.
    _setCreated(false);
    _paramsSet = false;
    _started = false;
    _runningReported = false;
    _opened = false;
    // With the id at 0 the pipe names go back to the channel's own id until the new module sends
    // one.
    this->_setModuleChannelID(0);

    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
    std::lock_guard<std::mutex> lock(_requestMutex);
    // Each step runs only if it had succeeded before: a channel that was created and started
    // without parameters repeats CREATE and START. The first step that fails ends the rebuild, as
    // the later ones build on it.
    if (_wantCreated.load()) {
        // Null data keeps the creation data from createChannel in the record.
        _fillRequest(_createRequest, MODULE_REQ_CREATE, true, nullptr, 0);
        _exchange(_createRequest, EvCreate, timeoutMs);
        if (!_created.load())
            return false;
        pause();
    }
    if (_wantParams.load()) {
        _fillRequest(_paramsRequest, CHAN_REQ_SETPARAMS, true, nullptr, 0);
        _exchange(_paramsRequest, EvSetParams, timeoutMs);
        if (!_paramsSet.load())
            return false;
        pause();
    }
    if (_wantStarted.load()) {
        _fillRequest(_startRequest, CHAN_REQ_START, true, nullptr, 0);
        _exchange(_startRequest, EvStart, timeoutMs);
        // Accepts the same two signs of a running channel as startChannel.
        const bool running = _started.load() || _runningReported.exchange(false);
        if (!running)
            return false;
        pause();
    }
    return true;
}

// The member definitions are in this file and the header declares these instances extern, so
// another pair of types needs its own lines here, and a lostMessagesIn that takes its TIn.
template class AModuleChannel<StLogMessage, int>;
template class AModuleChannelProxy<StLogMessage, int>;

}  // namespace vesk
