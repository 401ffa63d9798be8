// The data-pipe server: serves the published data pipes of log messages of this process to
// remote readers over TCP (DataPipeProtocol.h).
//
// Each connection opens one published pipe and claims a reader's copy of it under the
// client's ID; a copy of that ID that another reader has is refused ('r'). The copy lives
// exactly as long as the connection: losing the client at any time removes it, and its ID
// leaves no entry behind in the pipe. Every request is checked before use; a malformed,
// truncated, foreign or late request closes that connection alone, with a log message. An item goes
// out as one write: the 40-byte response, the record (pointer slots 0) and its data.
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

    CDataPipeServerConnection(boost::asio::io_context& loop, std::shared_ptr<ALogFile> logFile,
                              std::uint32_t idleTimeoutMs)
        : Base(loop, std::move(logFile), idleTimeoutMs) {}

    ~CDataPipeServerConnection() override {
        if (_dataPipeReq.pipeID != 0 && _pipe && _copyClaimed) {
            netLog(_logFile, LogMesStart,
                   "Удаляем копию очереди ID %1 для подключённого пайпа данных ...",
                   {CLogMesArg(_dataPipeReq.clientID), CLogMesArg(_dataPipeReq.pipeID)});
            _pipe->dropQueueCopy(_dataPipeReq.clientID);
            netLog(_logFile, LogMesSuccess, "Удалена копия очереди ID %1 успешно.",
                   {CLogMesArg(_dataPipeReq.clientID)});
        }
    }

    std::shared_ptr<CDataPipeServerConnection> self() override { return this->shared_from_this(); }

    void start() override {
        _peerAddress = remoteAddressText(_socket);
        this->_armTimeout();
        boost::asio::async_read(
            _socket, boost::asio::buffer(&_dataPipeReq, sizeof _dataPipeReq),
            [self = self()](const boost::system::error_code& ec, std::size_t n) {
                self->_handleOpenReqReceive(ec, n);
            });
    }

private:
    std::string _prefix(const char* handler) const {
        return std::string(TypeName) + "::" + handler + " -> ";
    }

    // The common check at the top of every handler; false ends the connection.
    bool _checkTransfer(const char* handler, const boost::system::error_code& ec,
                        std::size_t transferred, std::size_t expected, std::uint32_t copyId) {
        // The connection's own copy, whichever request failed: before the first item request
        // the item request's ID is not known yet.
        (void)copyId;
        if (ec && _pipe && _copyClaimed) {
            _pipe->dropQueueCopy(_dataPipeReq.clientID);
            _copyClaimed = false;
        }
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
        _pipe = Pipe::findPublishedPipe(pipeId);
        if (!_pipe) {
            netLog(_logFile, LogMesError, "Пайп данных ID %1 не был создан.", {CLogMesArg(pipeId)});
        } else if (!_pipe->isInitialized()) {
            netLog(_logFile, LogMesError, "Пайп данных ID %1 не был инициализирован.",
                   {CLogMesArg(pipeId)});
        } else {
            netLog(_logFile, LogMesSuccess,
                   "Пайп данных ID %1 успешно найден в списке для открытия.", {CLogMesArg(pipeId)});
            _openPipe();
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
    void _openPipe() {
        const std::uint32_t clientId = _dataPipeReq.clientID;
        const std::uint32_t pipeId = _dataPipeReq.pipeID;
        if (_dataBuffer.empty()) {
            _maxDataSize = _pipe->maxDataSize;
            _dataBuffer.resize(_maxDataSize);
        }
        netLog(_logFile, LogMesStart,
               "Создаём новую копию очереди ID %1 для подключаемого пайпа данных ID %2...",
               {CLogMesArg(clientId), CLogMesArg(pipeId)});
        if (!_pipe->claimQueueCopy(clientId)) {
            // In use by another reader, or not to be made: the client is refused, and the
            // copy, which may be another reader's, is never touched by this connection.
            netLog(_logFile, LogMesError, "Не удалось создать копию очереди ID %1.",
                   {CLogMesArg(clientId)});
            _pipe.reset();
            return;
        }
        _copyClaimed = true;
        netLog(_logFile, LogMesSuccess, "Создана новая копия очереди ID %1 успешно.",
               {CLogMesArg(clientId)});
        const std::int32_t pipeCount = Pipe::publishedPipeCount();
        _dataPipeOpenResp.dataPipeCount = clampToWire16(static_cast<std::uint32_t>(pipeCount));
        _dataPipeOpenResp.result = DataPipeDone;
        _dataPipeOpenResp.maxDataSize = _maxDataSize;
        const std::uint32_t maxItems = _pipe->maxItemsCount();
        _dataPipeOpenResp.maxItemsCount = clampToWire16(maxItems);
        _dataPipeOpenResp.dataCapacity = _pipe->dataCapacity();
        _dataPipeOpenResp.fixedItemSize = _pipe->fixedItemSize();
        netLog(_logFile, LogMesInfo,
               "_dataPipeOpenResp { maxDataSize=%1, maxItemsCount=%2, dataCapacity=%3, "
               "fixedItemSize=%4, dataPipeCount=%5 }",
               {CLogMesArg(_maxDataSize),
                CLogMesArg(static_cast<std::int32_t>(_dataPipeOpenResp.maxItemsCount)),
                CLogMesArg(_dataPipeOpenResp.dataCapacity),
                CLogMesArg(_dataPipeOpenResp.fixedItemSize), CLogMesArg(pipeCount)});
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

    // Waits for the next item request. Requests are taken from the socket in blocks, which
    // costs one receive for all the requests a client has sent ahead; each is still handled
    // only after the answer to the one before has gone out.
    void _startReqReceive() {
        this->_armTimeout();
        _continueReqReceive();
    }

    void _continueReqReceive() {
        if (_inEnd - _inStart >= sizeof _dataItemReq) {
            std::memcpy(&_dataItemReq, _inbox.data() + _inStart, sizeof _dataItemReq);
            _inStart += sizeof _dataItemReq;
            _handleReqReceive({}, sizeof _dataItemReq);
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
        _continueReqReceive();
    }

    void _handleReqReceive(const boost::system::error_code& ec, std::size_t transferred) {
        if (!_checkTransfer("_handleReqReceive", ec, transferred, sizeof _dataItemReq,
                            _dataItemReq.clientID))
            return;
        switch (checkItemRequest(_dataItemReq, _dataPipeReq)) {
            case ItemRequestFault::BadCode:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен некорректный код запроса %1 (допустимый диапазон 81 - 85",
                       {CLogMesArg(static_cast<std::int32_t>(_dataItemReq.code))});
                this->_closeSocket();
                return;
            case ItemRequestFault::ForeignPipe:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен запрос для пайпа данных с ID %1 вместо текущего пайпа данных "
                           "с ID %2",
                       {CLogMesArg(_dataItemReq.pipeID), CLogMesArg(_dataPipeReq.pipeID)});
                this->_closeSocket();
                return;
            case ItemRequestFault::ForeignClient:
                netLog(_logFile, LogMesError,
                       _prefix("_handleReqReceive") +
                           "Получен запрос от клиента с %1 вместо текущего клиента с ID %2",
                       {CLogMesArg(_dataItemReq.clientID), CLogMesArg(_dataPipeReq.clientID)});
                this->_closeSocket();
                return;
            case ItemRequestFault::None:
                break;
        }
        const std::uint32_t clientId = _dataItemReq.clientID;
        _dataItemResp = {};
        _dataItemResp.code = _dataItemReq.code;
        _dataItemResp.pipeID = _dataItemReq.pipeID;
        _dataItemResp.clientID = clientId;
        _dataItemResp.result = DataPipeNotDone;
        _dataSize = 0;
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
            if (_readItem()) {
                _dataItemResp.dataSize = _dataSize;
                _dataItemResp.result = DataPipeDone;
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
            return;  // nothing more is sent or read: the connection ends
        } else if (_dataItemReq.code == DataPipeRelease) {
            if (_copyClaimed) {
                _pipe->dropQueueCopy(clientId);
                _copyClaimed = false;
            }
            _dataItemResp.result = DataPipeDone;
        }
        _sendResponse();
    }

    // Takes the client's next item into _item and _dataBuffer; false when there is none. Only
    // from the copy this connection claimed: after a release the ID may be another reader's.
    bool _readItem() {
        if (!_copyClaimed)
            return false;
        const std::uint32_t clientId = _dataItemReq.clientID;
        _dataSize = _maxDataSize;
        std::uint32_t* size = _dataBuffer.empty() ? nullptr : &_dataSize;
        void* data = _dataBuffer.empty() ? nullptr : _dataBuffer.data();
        if (_pipe->pop(_item, data, size, clientId)) {
            if (size == nullptr)
                _dataSize = 0;
            clearPointerSlots(_item);
            return true;
        }
        if (size != nullptr && _dataSize > _maxDataSize) {
            // An item whose data exceeds what the pipe announced would block the copy for
            // ever: it is dropped, and the client reads on.
            netLog(_logFile, LogMesError,
                   "Элемент с данными %1 байт больше наибольшего размера %2 пропущен.",
                   {CLogMesArg(_dataSize), CLogMesArg(_maxDataSize)});
            std::uint32_t dropped = 0;
            _pipe->pop(_item, nullptr, &dropped, clientId);
        }
        _dataSize = 0;
        return false;
    }

    void _sendResponse() {
        const bool withItem =
            _dataItemReq.code == DataPipeRead && _dataItemResp.result == DataPipeDone;
        _buffers[0] = boost::asio::buffer(&_dataItemResp, sizeof _dataItemResp);
        std::size_t count = 1;
        if (withItem) {
            if (logOn(_logFile))
                netLog(_logFile, LogMesStart, "Отправляем прочитанный элемент клиенту ID %1...",
                       {CLogMesArg(_dataItemResp.clientID)});
            _buffers[count++] = boost::asio::buffer(&_item, sizeof _item);
            if (_dataSize != 0)
                _buffers[count++] = boost::asio::buffer(_dataBuffer.data(), _dataSize);
        }
        _expected = sizeof _dataItemResp + (withItem ? sizeof _item + _dataSize : 0);
        this->_armTimeout();
        boost::asio::async_write(_socket,
                                 std::span<const boost::asio::const_buffer>(_buffers.data(), count),
                                 [self = self()](const boost::system::error_code& ec,
                                                 std::size_t n) { self->_handleRespSend(ec, n); });
    }

    void _handleRespSend(const boost::system::error_code& ec, std::size_t transferred) {
        if (!_checkTransfer("_handleRespSend", ec, transferred, _expected, _dataItemResp.clientID))
            return;
        if (_expected > sizeof _dataItemResp)
            if (logOn(_logFile))
                netLog(_logFile, LogMesSuccess,
                       "Отправлен прочитанный элемент клиенту ID %1 успешно.",
                       {CLogMesArg(_dataItemResp.clientID)});
        _startReqReceive();
    }

    std::shared_ptr<Pipe> _pipe;
    bool _copyClaimed = false;
    StDataPipeReq _dataPipeReq{};
    StDataPipeOpenResp _dataPipeOpenResp{};
    StDataItemReq _dataItemReq{};
    StDataItemResp _dataItemResp{};
    T _item{};
    std::vector<std::byte> _dataBuffer;
    std::uint32_t _dataSize = 0;
    std::uint32_t _maxDataSize = 0;
    // Item requests received and not yet handled: [_inStart, _inEnd).
    std::array<std::byte, 4096> _inbox{};
    std::size_t _inStart = 0;
    std::size_t _inEnd = 0;
    // What the write under way sends: the response, then the record and its data.
    std::array<boost::asio::const_buffer, 3> _buffers;
    std::size_t _expected = 0;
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
