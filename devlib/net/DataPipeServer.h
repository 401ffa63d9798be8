// The data-pipe server: serves the published data pipes of log messages of this process to
// remote readers over TCP (DataPipeProtocol.h).
//
// Each connection opens one published pipe and claims a reader's copy of it under the
// client's ID; a copy of that ID that another reader has is refused ('r'). The copy lives
// exactly as long as the connection: losing the client at any time removes it, and its ID
// leaves no entry behind in the pipe. Setting a copy up and removing it wait for the pipes'
// class mutex and may take long (an 18 MB copy is filled): they run on the server's worker,
// so that the other connections are served meanwhile. Every request is checked before use; a
// malformed, truncated, foreign or late request closes that connection alone, with a log
// message. The answers to the requests a client has sent ahead go out in one write, each the
// 40-byte response, then for an item read the record (pointer slots 0) and its data.
//
// The process's server starts with the first publication (CDataPipe::create with publish)
// and lives until the process ends. It listens where dataPipeServerSettings() says: by default
// port 5015 on the loopback address only; setDataPipeServerSettings before the first
// publication chooses another address or port (0: one the system picks). Its log is off.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/net/AsioTCPServer.h"
#include "devlib/net/DataPipeProtocol.h"
#include "devlib/pipes/DataPipe.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vesk {

template <class T>
class CDataPipeServerConnection
    : public AAsioTCPServerConnection<CDataPipeServerConnection<T>>,
      public std::enable_shared_from_this<CDataPipeServerConnection<T>> {
    using Base = AAsioTCPServerConnection<CDataPipeServerConnection<T>>;
    using Base::_logFile;
    using Base::_socket;

public:
    using Pipe = CDataPipe<T>;
    static constexpr std::string_view TypeName =
        std::is_same_v<T, StLogMessage> ? "CDataPipeServerConnection<struct StLogMessage>"
                                        : "CDataPipeServerConnection<?>";
    // Answers gathered into one write at most.
    static constexpr std::size_t MaxBatch = 32;
    // Room for the data of the items of one write; an item that carries more goes alone.
    static constexpr std::size_t DataBatchBytes = 256 * 1024;

    CDataPipeServerConnection(boost::asio::io_context& loop, std::shared_ptr<ALogFile> logFile,
                              const StTcpServerSettings& settings)
        : Base(loop, std::move(logFile), settings) {}

    ~CDataPipeServerConnection() override {
        if (_dataPipeReq.pipeID != 0 && _pipe && _copyClaimed)
            _dropCopy(true);
    }

    std::shared_ptr<CDataPipeServerConnection> self() override { return this->shared_from_this(); }

    void start() override {
        _peerAddress = remoteAddressText(_socket);
        this->_armHandshake();
        boost::asio::async_read(
            _socket, boost::asio::buffer(&_dataPipeReq, sizeof _dataPipeReq),
            [self = self()](const boost::system::error_code& ec, std::size_t n) {
                self->_handleOpenReqReceive(ec, n);
            });
    }

private:
    // What the worker found for an open request.
    struct StOpenOutcome {
        enum class Kind { Missing, NotInitialised, NotClaimed, Claimed };
        Kind kind = Kind::Missing;
        std::shared_ptr<Pipe> pipe;
        std::int32_t pipeCount = 0;
        std::uint32_t maxItemsCount = 0;
        std::uint32_t dataCapacity = 0;
        std::uint32_t fixedItemSize = 0;
        std::uint32_t maxDataSize = 0;
    };

    // Where the next requests go: answered in the write being gathered, answered alone after
    // what was gathered has gone out, or ending the connection.
    enum class Handled { Answered, Offloaded, Ended };

    std::string _prefix(const char* handler) const {
        return std::string(TypeName) + "::" + handler + " -> ";
    }

    // Gives the connection's copy back. The removal waits for the pipes' class mutex, so it
    // runs on the server's worker, in order with the set-ups of other copies.
    void _dropCopy(bool logged) {
        const std::uint32_t clientId = _dataPipeReq.clientID;
        if (logged)
            netLog(_logFile, LogMesStart,
                   "Удаляем копию очереди ID %1 для подключённого пайпа данных ...",
                   {CLogMesArg(clientId), CLogMesArg(_dataPipeReq.pipeID)});
        _copyClaimed = false;
        this->_offloadDetached([pipe = _pipe, clientId, log = logged ? _logFile : nullptr] {
            pipe->dropQueueCopy(clientId);
            if (log)
                netLog(log, LogMesSuccess, "Удалена копия очереди ID %1 успешно.",
                       {CLogMesArg(clientId)});
        });
    }

    // The common check at the top of every handler; false ends the connection.
    bool _checkTransfer(const char* handler, const boost::system::error_code& ec,
                        std::size_t transferred, std::size_t expected, std::uint32_t copyId) {
        // The connection's own copy, whichever request failed: before the first item request
        // the item request's ID is not known yet.
        (void)copyId;
        if (ec && _pipe && _copyClaimed)
            _dropCopy(false);
        if (ec == boost::asio::error::operation_aborted)
            return false;
        if (ec) {
            netLog(_logFile, LogMesError,
                   socketErrorText(_prefix(handler), ec.value(), ec.message()));
            this->_closeSocket();
            return false;
        }
        if (transferred != expected) {
            netLog(_logFile, LogMesError, _prefix(handler) + " Получено %1 байт вместо %2",
                   {CLogMesArg(static_cast<std::uint64_t>(transferred)),
                    CLogMesArg(static_cast<std::uint64_t>(expected))});
            this->_closeSocket();
            return false;
        }
        return true;
    }

    void _handleOpenReqReceive(const boost::system::error_code& ec, std::size_t transferred) {
        if (!_checkTransfer("_handleOpenReqReceive", ec, transferred, sizeof _dataPipeReq,
                            _dataPipeReq.clientID))
            return;
        switch (checkOpenRequest(_dataPipeReq)) {
            case OpenRequestFault::BadCode:
                netLog(_logFile, LogMesError,
                       _prefix("_handleOpenReqReceive") +
                           "Получен некорректный код запроса %1 (должен быть 81)",
                       {CLogMesArg(static_cast<std::int32_t>(_dataPipeReq.code))});
                this->_closeSocket();
                return;
            case OpenRequestFault::ZeroClient:
                netLog(_logFile, LogMesError,
                       _prefix("_handleOpenReqReceive") + "_dataPipeReq.clientID == 0");
                this->_closeSocket();
                return;
            case OpenRequestFault::None:
                break;
        }
        this->_endHandshake();
        const std::uint32_t clientId = _dataPipeReq.clientID;
        const std::uint32_t pipeId = _dataPipeReq.pipeID;
        netLog(_logFile, LogMesSuccess,
               "Поступил запрос от клиента ID %1 на открытие пайпа данных ID %2",
               {CLogMesArg(clientId), CLogMesArg(pipeId)});
        _dataPipeOpenResp = {};
        _dataPipeOpenResp.code = DataPipeOpen;
        _dataPipeOpenResp.pipeID = pipeId;
        _dataPipeOpenResp.clientID = clientId;
        _dataPipeOpenResp.result = DataPipeNotDone;
        // Finding the pipe and setting up the client's copy wait for the pipes' class mutex,
        // which a set-up elsewhere may hold for long: the other connections are served
        // meanwhile.
        this->_offload([pipeId, clientId] { return _findAndClaim(pipeId, clientId); },
                       [this](StOpenOutcome& outcome) { _finishOpen(outcome); });
    }

    // On the worker.
    static StOpenOutcome _findAndClaim(std::uint32_t pipeId, std::uint32_t clientId) {
        using Kind = typename StOpenOutcome::Kind;
        StOpenOutcome out;
        out.pipe = Pipe::findPublishedPipe(pipeId);
        if (!out.pipe)
            return out;
        if (!out.pipe->isInitialized()) {
            out.kind = Kind::NotInitialised;
            return out;
        }
        out.maxDataSize = out.pipe->maxDataSize;
        // In use by another reader, or not to be made: the client is refused, and the copy,
        // which may be another reader's, is never touched by this connection.
        if (!out.pipe->claimQueueCopy(clientId)) {
            out.kind = Kind::NotClaimed;
            return out;
        }
        out.kind = Kind::Claimed;
        out.pipeCount = Pipe::publishedPipeCount();
        out.maxItemsCount = out.pipe->maxItemsCount();
        out.dataCapacity = out.pipe->dataCapacity();
        out.fixedItemSize = out.pipe->fixedItemSize();
        return out;
    }

    void _finishOpen(StOpenOutcome& outcome) {
        using Kind = typename StOpenOutcome::Kind;
        const std::uint32_t clientId = _dataPipeReq.clientID;
        const std::uint32_t pipeId = _dataPipeReq.pipeID;
        _pipe = outcome.pipe;
        _copyClaimed = outcome.kind == Kind::Claimed;
        if (!_socket.is_open())
            return;  // closed meanwhile (time-out): the copy goes with the connection
        switch (outcome.kind) {
            case Kind::Missing:
                netLog(_logFile, LogMesError, "Пайп данных ID %1 не был создан.",
                       {CLogMesArg(pipeId)});
                break;
            case Kind::NotInitialised:
                netLog(_logFile, LogMesError, "Пайп данных ID %1 не был инициализирован.",
                       {CLogMesArg(pipeId)});
                break;
            case Kind::NotClaimed:
            case Kind::Claimed:
                netLog(_logFile, LogMesSuccess,
                       "Пайп данных ID %1 успешно найден в списке для открытия.",
                       {CLogMesArg(pipeId)});
                _openPipe(outcome);
                break;
        }
        netLog(_logFile, LogMesStart, "Ответ посылается подключённому c узла %1 клиенту ID %2...",
               {CLogMesArg(_peerAddress), CLogMesArg(clientId)});
        this->_armTimeout();
        boost::asio::async_write(
            _socket, boost::asio::buffer(&_dataPipeOpenResp, sizeof _dataPipeOpenResp),
            [self = self()](const boost::system::error_code& ec, std::size_t n) {
                self->_handleOpenRespSend(ec, n);
            });
    }

    // The pipe is found and initialised: the client's own copy and the pipe's properties.
    void _openPipe(const StOpenOutcome& outcome) {
        const std::uint32_t clientId = _dataPipeReq.clientID;
        const std::uint32_t pipeId = _dataPipeReq.pipeID;
        if (_items.empty()) {
            _maxDataSize = outcome.maxDataSize;
            _items.resize(MaxBatch);
            _dataSlots = _maxDataSize == 0
                             ? 0
                             : std::clamp<std::size_t>(DataBatchBytes / _maxDataSize, 1, MaxBatch);
            _dataBuffer.resize(_dataSlots * std::size_t{_maxDataSize});
        }
        netLog(_logFile, LogMesStart,
               "Создаём новую копию очереди ID %1 для подключаемого пайпа данных ID %2...",
               {CLogMesArg(clientId), CLogMesArg(pipeId)});
        if (!_copyClaimed) {
            netLog(_logFile, LogMesError, "Не удалось создать копию очереди ID %1.",
                   {CLogMesArg(clientId)});
            _pipe.reset();
            return;
        }
        netLog(_logFile, LogMesSuccess, "Создана новая копия очереди ID %1 успешно.",
               {CLogMesArg(clientId)});
        _dataPipeOpenResp.dataPipeCount =
            clampToWire16(static_cast<std::uint32_t>(outcome.pipeCount));
        _dataPipeOpenResp.result = DataPipeDone;
        _dataPipeOpenResp.maxDataSize = _maxDataSize;
        _dataPipeOpenResp.maxItemsCount = clampToWire16(outcome.maxItemsCount);
        _dataPipeOpenResp.dataCapacity = outcome.dataCapacity;
        _dataPipeOpenResp.fixedItemSize = outcome.fixedItemSize;
        netLog(_logFile, LogMesInfo,
               "_dataPipeOpenResp { maxDataSize=%1, maxItemsCount=%2, dataCapacity=%3, "
               "fixedItemSize=%4, dataPipeCount=%5 }",
               {CLogMesArg(_maxDataSize),
                CLogMesArg(static_cast<std::int32_t>(_dataPipeOpenResp.maxItemsCount)),
                CLogMesArg(_dataPipeOpenResp.dataCapacity),
                CLogMesArg(_dataPipeOpenResp.fixedItemSize), CLogMesArg(outcome.pipeCount)});
    }

    void _handleOpenRespSend(const boost::system::error_code& ec, std::size_t transferred) {
        if (!_checkTransfer("_handleOpenRespSend", ec, transferred, sizeof _dataPipeOpenResp,
                            _dataPipeOpenResp.clientID))
            return;
        netLog(_logFile, LogMesSuccess,
               "Ответ послан подключённому с узла %1 клиенту ID %2 успешно.",
               {CLogMesArg(_peerAddress), CLogMesArg(_dataPipeOpenResp.clientID)});
        _startReqReceive();
    }

    // Waits for the next item requests. Requests are taken from the socket in blocks, which
    // costs one receive for all the requests a client has sent ahead; the answers to those
    // already in are gathered into one write, in their order, and the next requests are
    // handled only after it has gone out. The bytes on the wire are those of answering them
    // one at a time.
    void _startReqReceive() {
        this->_armTimeout();
        if (_inEnd - _inStart >= sizeof(StDataItemReq)) {
            _answerRequests();
            return;
        }
        std::memmove(_inbox.data(), _inbox.data() + _inStart, _inEnd - _inStart);
        _inEnd -= _inStart;
        _inStart = 0;
        _socket.async_read_some(
            boost::asio::buffer(_inbox.data() + _inEnd, _inbox.size() - _inEnd),
            [self = self()](const boost::system::error_code& ec, std::size_t n) {
                self->_handleInboxReceive(ec, n);
            });
    }

    void _handleInboxReceive(const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
            // Whatever part of a request had come, the rest never will.
            _checkTransfer("_handleReqReceive", ec, _inEnd - _inStart, sizeof _dataItemReq,
                           _dataItemReq.clientID);
            return;
        }
        _inEnd += n;
        _startReqReceive();
    }

    // Answers the whole requests in the inbox, up to MaxBatch, in one write. A request that
    // ends the connection or is answered only after work on the worker ('T', 'U', and every
    // request the checks refuse) is handled alone, after the answers before it have gone out.
    void _answerRequests() {
        std::size_t count = 0;
        std::size_t items = 0;
        while (count < MaxBatch && _inEnd - _inStart >= sizeof(StDataItemReq)) {
            StDataItemReq request;
            std::memcpy(&request, _inbox.data() + _inStart, sizeof request);
            const bool alone = checkItemRequest(request, _dataPipeReq) != ItemRequestFault::None ||
                               request.code == DataPipeEnd || request.code == DataPipeRelease;
            if (alone && count != 0)
                break;
            // An item needs its place for data in this write.
            if (request.code == DataPipeRead && _dataSlots != 0 && items == _dataSlots)
                break;
            _inStart += sizeof request;
            _dataItemReq = request;
            switch (_handleRequest(count, items)) {
                case Handled::Answered:
                    ++count;
                    break;
                case Handled::Offloaded:
                case Handled::Ended:
                    return;
            }
            if (alone)
                break;
        }
        _sendAnswers(count);
    }

    // Handles _dataItemReq; an answer goes into slot `slot`, an item read into item slot
    // `items` (then counted).
    Handled _handleRequest(std::size_t slot, std::size_t& items) {
        switch (checkItemRequest(_dataItemReq, _dataPipeReq)) {
            case ItemRequestFault::BadCode:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен некорректный код запроса %1 (допустимый диапазон 81 - 85",
                       {CLogMesArg(static_cast<std::int32_t>(_dataItemReq.code))});
                this->_closeSocket();
                return Handled::Ended;
            case ItemRequestFault::ForeignPipe:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен запрос для пайпа данных с ID %1 вместо текущего пайпа данных "
                           "с ID %2",
                       {CLogMesArg(_dataItemReq.pipeID), CLogMesArg(_dataPipeReq.pipeID)});
                this->_closeSocket();
                return Handled::Ended;
            case ItemRequestFault::ForeignClient:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен запрос от клиента с %1 вместо текущего клиента с ID %2",
                       {CLogMesArg(_dataItemReq.clientID), CLogMesArg(_dataPipeReq.clientID)});
                this->_closeSocket();
                return Handled::Ended;
            case ItemRequestFault::None:
                break;
        }
        const std::uint32_t clientId = _dataItemReq.clientID;
        StDataItemResp& resp = _answers[slot];
        resp = {};
        resp.code = _dataItemReq.code;
        resp.pipeID = _dataItemReq.pipeID;
        resp.clientID = clientId;
        resp.result = DataPipeNotDone;
        if (!_pipe) {
            netLog(_logFile, LogMesError, "Пайп данных ID %1 не был создан.",
                   {CLogMesArg(_dataItemReq.pipeID)});
        } else if (!_pipe->isInitialized()) {
            netLog(_logFile, LogMesError, "Пайп данных ID %1 не был инициализирован.",
                   {CLogMesArg(_dataItemReq.pipeID)});
        } else if (_dataItemReq.code == DataPipeRead) {
            if (logOn(_logFile))
                netLog(_logFile, LogMesStart,
                       "Получен запрос от клиента ID %1 на чтение элемента из очереди...",
                       {CLogMesArg(clientId)});
            std::uint32_t dataSize = 0;
            if (_readItem(items, dataSize)) {
                ++items;
                resp.dataSize = dataSize;
                resp.result = DataPipeDone;
                if (logOn(_logFile))
                    netLog(_logFile, LogMesSuccess,
                           "Прочитан элемент из очереди для клиента ID %1 успешно.",
                           {CLogMesArg(clientId)});
            } else {
                if (logOn(_logFile))
                    netLog(_logFile, LogMesInfo,
                           "Очередь пока пуста при чтении элемента для клиента ID %1.",
                           {CLogMesArg(clientId)});
            }
        } else if (_dataItemReq.code == DataPipeEnd) {
            return Handled::Ended;  // nothing more is sent or read: the connection ends
        } else if (_dataItemReq.code == DataPipeRelease) {
            resp.result = DataPipeDone;
            if (_copyClaimed) {
                // Answered once the copy is gone, so that the ID is free when the client
                // hears so.
                const std::uint32_t id = clientId;
                _copyClaimed = false;
                this->_offload(
                    [pipe = _pipe, id] {
                        pipe->dropQueueCopy(id);
                        return true;
                    },
                    [this](bool) {
                        if (_socket.is_open())
                            _sendAnswers(1);
                    });
                return Handled::Offloaded;
            }
        }
        return Handled::Answered;
    }

    // Takes the client's next item into item slot `slot` and its data slot; false when there is
    // none. Only from the copy this connection claimed: after a release the ID may be another
    // reader's.
    bool _readItem(std::size_t slot, std::uint32_t& dataSize) {
        if (!_copyClaimed)
            return false;
        const std::uint32_t clientId = _dataItemReq.clientID;
        T& item = _items[slot];
        void* data = _dataSlots == 0 ? nullptr : _dataBuffer.data() + slot * _maxDataSize;
        dataSize = _maxDataSize;
        std::uint32_t* size = data == nullptr ? nullptr : &dataSize;
        if (_pipe->pop(item, data, size, clientId)) {
            if (size == nullptr)
                dataSize = 0;
            clearPointerSlots(item);
            return true;
        }
        if (size != nullptr && dataSize > _maxDataSize) {
            // An item whose data exceeds what the pipe announced would block the copy for
            // ever: it is dropped, and the client reads on.
            netLog(_logFile, LogMesError,
                   "Элемент с данными %1 байт больше наибольшего размера %2 пропущен.",
                   {CLogMesArg(dataSize), CLogMesArg(_maxDataSize)});
            std::uint32_t dropped = 0;
            _pipe->pop(item, nullptr, &dropped, clientId);
        }
        dataSize = 0;
        return false;
    }

    // One write: each answer, followed by its item and data when it carries one.
    void _sendAnswers(std::size_t count) {
        std::size_t buffers = 0;
        std::size_t item = 0;
        _expected = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const StDataItemResp& resp = _answers[i];
            _buffers[buffers++] = boost::asio::buffer(&resp, sizeof resp);
            _expected += sizeof resp;
            if (resp.code != DataPipeRead || resp.result != DataPipeDone)
                continue;
            if (logOn(_logFile))
                netLog(_logFile, LogMesStart, "Отправляем прочитанный элемент клиенту ID %1...",
                       {CLogMesArg(resp.clientID)});
            _buffers[buffers++] = boost::asio::buffer(&_items[item], sizeof(T));
            _expected += sizeof(T);
            if (resp.dataSize != 0) {
                _buffers[buffers++] =
                    boost::asio::buffer(_dataBuffer.data() + item * _maxDataSize, resp.dataSize);
                _expected += resp.dataSize;
            }
            ++item;
        }
        _sentAnswers = count;
        this->_armTimeout();
        boost::asio::async_write(
            _socket, std::span<const boost::asio::const_buffer>(_buffers.data(), buffers),
            [self = self()](const boost::system::error_code& ec, std::size_t n) {
                self->_handleRespSend(ec, n);
            });
    }

    void _handleRespSend(const boost::system::error_code& ec, std::size_t transferred) {
        if (!_checkTransfer("_handleRespSend", ec, transferred, _expected, _dataItemReq.clientID))
            return;
        if (logOn(_logFile)) {
            for (std::size_t i = 0; i < _sentAnswers; ++i) {
                const StDataItemResp& resp = _answers[i];
                if (resp.code == DataPipeRead && resp.result == DataPipeDone)
                    netLog(_logFile, LogMesSuccess,
                           "Отправлен прочитанный элемент клиенту ID %1 успешно.",
                           {CLogMesArg(resp.clientID)});
            }
        }
        _startReqReceive();
    }

    std::shared_ptr<Pipe> _pipe;
    bool _copyClaimed = false;
    StDataPipeReq _dataPipeReq{};
    StDataPipeOpenResp _dataPipeOpenResp{};
    StDataItemReq _dataItemReq{};  // the request being handled
    // The answers of the write being gathered or under way, their items (MaxBatch slots once a
    // pipe is opened) and their data (_dataSlots slots of _maxDataSize bytes).
    std::array<StDataItemResp, MaxBatch> _answers{};
    std::vector<T> _items;
    std::vector<std::byte> _dataBuffer;
    std::size_t _dataSlots = 0;
    std::uint32_t _maxDataSize = 0;
    // Item requests received and not yet handled: [_inStart, _inEnd).
    std::array<std::byte, 4096> _inbox{};
    std::size_t _inStart = 0;
    std::size_t _inEnd = 0;
    // What the write under way sends.
    std::array<boost::asio::const_buffer, 3 * MaxBatch> _buffers;
    std::size_t _expected = 0;
    std::size_t _sentAnswers = 0;
    std::string _peerAddress;
};

template <class T>
class CDataPipeServer : public CAsioTCPServer<CDataPipeServerConnection<T>> {
    using Base = CAsioTCPServer<CDataPipeServerConnection<T>>;

public:
    static constexpr const char* LogName = "DataPipeServer";

    CDataPipeServer(std::uint16_t port, bool logEnabled) : Base(port, LogName, logEnabled) {}
    CDataPipeServer(const StTcpServerSettings& settings, bool logEnabled)
        : Base(settings, LogName, logEnabled) {}
    CDataPipeServer(const StTcpServerSettings& settings, std::shared_ptr<ALogFile> logFile)
        : Base(settings, std::move(logFile)) {}
};

// Where the process's server listens: by default 127.0.0.1, port 5015.
StTcpServerSettings dataPipeServerSettings();
// Takes effect at the next start of the server, i.e. before the first publication.
void setDataPipeServerSettings(const StTcpServerSettings& settings);
// The process's server; null before the first publication and while it cannot listen (each
// later publication tries again).
std::shared_ptr<CDataPipeServer<StLogMessage>> dataPipeServer();
// Starts the process's server unless it runs; what a publication calls. True when it runs.
bool startDataPipeServer();

}  // namespace vesk
