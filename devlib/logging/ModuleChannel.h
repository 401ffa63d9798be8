// Module channels: the client side of one channel served by an outside module.
//
// AModuleChannel is the channel's data side: its ids, the names of its four pipes
// ("ChanID_" + id + "_Input1" ...) and the pipes bound to them. Input 1 carries the channel's
// items from the client to the module; the module creates its queue and the client attaches.
//
// AModuleChannelProxy adds the requests to the module (CREATE, SETPARAMS, START, STOP, DELETE,
// NOTIFY1) and the state the answers set. Requests of one channel are serialised; each waits
// for its answer up to a time-out. The supervisor thread of the module record (StProxyModule)
// hands every answer to its channel. A channel is always owned by a shared pointer (the
// module record finds it through a weak one) and must be made with std::make_shared.
//
// When a restart finds that the module process serving the channel has ended, the items it
// left unread in input 1 are taken out before the pipe is let go, and the messages they stand
// for are counted as lost (lostCount) for the channel's owner to report to the new module.
//
// Request data longer than 1024 bytes is refused by every request before anything is sent.
// A request without data sends the data its record kept from the previous request of that kind,
// which is how a restart repeats a channel's creation as it was.
#pragma once

#include "devlib/core/EventFlag.h"
#include "devlib/core/LogMessage.h"
#include "devlib/logging/ModuleRecords.h"
#include "devlib/logging/ProxyModule.h"
#include "devlib/pipes/DataPipe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vesk {

template <class TIn, class TOut>
class AModuleChannel {
public:
    AModuleChannel();
    virtual ~AModuleChannel() = default;

    std::int32_t channelID() const { return _channelID; }
    // The module's id for the channel; 0 until an OPEN_CHAN answer gives one.
    std::int32_t moduleChannelID() const { return _moduleChannelID.load(); }
    std::string pipeName(EChannelPipe which) const;

    void setChannelParam(std::int32_t param, const std::uint8_t (&options)[4]);

    // Makes the pipe the channel's input 1 (it takes the input name). Refused while binding
    // is locked or without a pipe.
    bool bindInputPipe(std::shared_ptr<CDataPipe<TIn>> pipe);
    // Attaches the input pipe (a new one when none is bound) to the queue the module created,
    // waiting up to attempts × 1 ms. Returns the input pipe, which may be empty.
    std::shared_ptr<CDataPipe<TIn>> openInputPipe(int attempts);
    // As openInputPipe, but creates the input's queue in this process, unpublished.
    std::shared_ptr<CDataPipe<TIn>> createInputPipe(std::uint32_t maxItemsCount,
                                                    std::uint32_t dataCapacity,
                                                    std::uint32_t fixedItemSize);
    // Closes the input and output pipes that are present.
    void detachChannelPipes();
    // As detachChannelPipes, after taking out what the ended module left unread in input 1
    // and adding the messages it stands for to lostCount().
    void detachChannelPipesOfEndedModule();

    // Messages lost with a module that ended, not yet reported.
    std::uint64_t lostCount() const { return _lostCount.load(); }
    // Takes the count over for reporting (0 remains), or gives back what could not be reported.
    std::uint64_t takeLostCount() { return _lostCount.exchange(0); }
    void returnLostCount(std::uint64_t count) { _lostCount.fetch_add(count); }

    std::shared_ptr<CDataPipe<TIn>> inputPipe() const;
    bool isInputBound() const { return _inputBound.load(); }
    // The input pipe is attached to (or owns) a queue: notifications make sense.
    bool isInputReady() const { return _inputReady.load(); }

protected:
    void _setModuleChannelID(std::int32_t id);
    void _releasePipes();

    const std::int32_t _channelID;
    std::atomic<std::int32_t> _moduleChannelID{0};
    std::int32_t _channelParam = 0;
    std::uint8_t _channelOptions[4] = {};

private:
    std::shared_ptr<CDataPipe<TIn>> _setUpInput();

    mutable std::mutex _pipesMutex;  // the pipes and the names
    std::shared_ptr<CDataPipe<TIn>> _inputPipe;
    std::shared_ptr<CDataPipe<TOut>> _outputPipe;  // never bound for a log channel
    std::atomic<bool> _inputBound{false};
    std::atomic<bool> _inputReady{false};
    std::atomic<std::uint64_t> _lostCount{0};
    bool _bindLocked = false;
    std::uint16_t _outputCount = 0;
};

template <class TIn, class TOut>
class AModuleChannelProxy : public AModuleChannel<TIn, TOut>,
                            public IModuleChannelClient,
                            public std::enable_shared_from_this<AModuleChannelProxy<TIn, TOut>> {
public:
    using StProxyModule = vesk::StProxyModule;

    // clientFlag travels in every request of the channel (for a log channel: whether its log
    // is enabled). The second argument is not used.
    explicit AModuleChannelProxy(std::uint8_t clientFlag, int unused = 0);
    ~AModuleChannelProxy() override;

    // MODULE_REQ_CREATE. Refused when the channel has a module id, is created or opened, or
    // for more than 1024 bytes. Connects the module record first when needed, waiting up to
    // connectTimeoutMs (when negative, the module record's connect time-out, 32768 ms) for the
    // module; a channel whose creation fails is unregistered again.
    bool createChannel(const char* data, unsigned length, int timeoutMs, int connectTimeoutMs = -1);
    bool setChannelParams(const char* data, unsigned length, int timeoutMs);
    // True when the channel was started or the module says it runs.
    bool startChannel(const char* data, unsigned length, int timeoutMs);
    // True when the channel no longer runs: without waiting, once the request went out; with
    // waiting, only when the module's answer says it stopped.
    bool stopChannel(bool wait, int timeoutMs);
    // Stops and deletes a created channel and releases its pipes; the channel is unregistered
    // in every case. True when it is no longer created (with waiting: the module confirmed).
    bool deleteChannel(bool wait, int timeoutMs);
    // CHAN_REQ_NOTIFY1: new items wait in input 1. False while the module is being restarted
    // or no request or input pipe is ready.
    bool notifyChannel();

    bool isCreated() const override { return _created.load(); }
    bool isOpened() const { return _opened.load(); }
    bool isParamsSet() const { return _paramsSet.load(); }
    bool isParamsRead() const { return _paramsRead.load(); }
    bool isStarted() const { return _started.load(); }
    bool userResult() const { return _userResult.load(); }
    StModuleAnswer lastAnswer() const;
    const std::shared_ptr<StProxyModule>& module() const { return _module; }

    // IModuleChannelClient
    std::int32_t channelId() const override { return this->_channelID; }
    void handleAnswer(const StModuleAnswer& answer) override;
    bool rebuildAfterRestart(bool moduleEnded) override;

private:
    enum Event {
        EvCreate,
        EvOpenChan,
        EvSetParams,
        EvGetParams,
        EvDelete,
        EvClose,
        EvStart,
        EvStop,
        EvUser,
        EventCount
    };

    // Fills a request of this channel (code, ids, parameters, flags and, when given, data).
    void _fillRequest(StModuleChanReq& request, std::int32_t code, bool withParams,
                      const char* data, unsigned length);
    // Pushes the request and waits for its answer's event, cleared before the push; the wait
    // ends when the module process ends.
    bool _exchange(const StModuleChanReq& request, Event event, int timeoutMs);
    // A request with the code and the ids only.
    StModuleChanReq _simpleRequest(std::int32_t code);
    void _setCreated(bool created);

    std::shared_ptr<StProxyModule> _module;
    std::mutex _requestMutex;
    const std::uint8_t _clientFlag;

    std::atomic<bool> _created{false};
    std::atomic<bool> _opened{false};
    std::atomic<bool> _paramsSet{false};
    std::atomic<bool> _paramsRead{false};
    std::atomic<bool> _started{false};
    std::atomic<bool> _runningReported{false};
    std::atomic<bool> _userResult{false};
    // What a restart has to set up again.
    std::atomic<bool> _wantCreated{false};
    std::atomic<bool> _wantParams{false};
    std::atomic<bool> _wantStarted{false};

    StModuleChanReq _createRequest;
    StModuleChanReq _paramsRequest;
    StModuleChanReq _startRequest;
    StModuleChanReq _notifyRequest;  // built once; a notification is sent per log message

    mutable std::mutex _answerMutex;
    StModuleAnswer _lastAnswer;
    std::array<CEventFlag, EventCount> _events;
};

extern template class AModuleChannel<StLogMessage, int>;
extern template class AModuleChannelProxy<StLogMessage, int>;

}  // namespace vesk
