// The client side of the data-pipe TCP protocol: a local data pipe fed from another process's
// published pipe.
//
// AAsioTCPClientConnection<TConnection> owns the socket and the reconnect timer on the
// network pool of its kind (one worker, priority kind 5) and closes them from any thread:
// from a pool worker at once, from elsewhere by posting the close and waiting for it (3000 ms
// at most).
//
// CDataPipeClientConnection<T> connects to a data-pipe server, opens the published pipe
// pipeId under its clientId and pushes every item it reads into the local pipe, in order. It
// keeps up to `window` item requests under way; when the remote copy is empty it asks again
// after pollDelayMs. When the local pipe is full it keeps what it has read, sends no new
// request and tries again every pollDelayMs (sending a keep-alive 'S' every keepAliveMs, so
// that the server's time-out does not end a reader that only waits). A lost connection, a
// refused open (the pipe missing, or the clientId's copy in use) and an answer that breaks
// the protocol close the socket and connect again after reconnectDelayMs, until close().
// What the server had queued for a lost connection is gone with its copy; the new copy
// starts with the remote pipe's backlog.
//
// The window is what one pass of the pool's worker can take: the worker sleeps between
// passes, and meanwhile the server answers no more than the requests under way. After the
// remote copy was found empty, each poll asks with one request, and only the item it brings
// opens the whole window again: a reader of a quiet pipe costs the server one request a poll.
//
// All socket work runs on the pool's one worker; the counters may be read from any thread.
#pragma once

#include "devlib/logging/LogFileUser.h"
#include "devlib/net/AsioPoolUser.h"
#include "devlib/net/DataPipeProtocol.h"
#include "devlib/net/DataPipeResponseReader.h"
#include "devlib/net/NetLog.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/RemoteLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

template <class TConnection>
class AAsioTCPClientConnection : public CAsioPoolUser<TConnection, 1, 5>, public CLogFileUser {
    using PoolUser = CAsioPoolUser<TConnection, 1, 5>;

public:
    explicit AAsioTCPClientConnection(std::shared_ptr<ALogFile> logFile)
        : CLogFileUser(std::move(logFile)),
          _socket(PoolUser::pool()->getIoService()),
          _reconnectTimer(PoolUser::pool()->getIoService()) {}
    ~AAsioTCPClientConnection() override { _closeSocket(); }

    // Closes the connection from any thread; a closed connection ignores it.
    void close() {
        if (!_active.load() && !_opened.load())
            return;
        _active.store(false);
        _opened.store(false);
        const auto kindPool = PoolUser::pool();
        if (kindPool && kindPool->isPoolThread()) {
            netLog(_logFile, LogMesStart, "Закрытие соединения c сервером (внутри asio-пула)...");
            _closeSocket();
        } else {
            netLog(_logFile, LogMesStart, "Закрытие соединения c сервером (извне asio-пула)...");
            auto self = static_cast<TConnection*>(this)->shared_from_this();
            this->post([self] { self->_closeSocket(); }, 0, true);
            if (!this->terminateAndWaitForFinish()) {
                netLog(_logFile, LogMesError,
                       "AAsioTCPClientConnection<class " + std::string(TConnection::TypeName) +
                           " >::close -> Функция terminateAndWaitForFinish() вернула false.");
                return;
            }
        }
        netLog(_logFile, LogMesSuccess, "Закрыто соединение c сервером успешно.");
    }

    // Open or opening (until close).
    bool isActive() const { return _active.load(); }
    // The open exchange succeeded on the current socket.
    bool isOpened() const { return _opened.load(); }

    // On a pool worker, or while no pool work of the connection is pending.
    void _closeSocket() {
        _active.store(false);
        _opened.store(false);
        _shutSocket();
        if (_reconnectTimerActive.load()) {
            _reconnectTimer.cancel();
            _reconnectTimerActive.store(false);
        }
    }

protected:
    // Closes the socket alone (a lost connection that will be made again).
    void _shutSocket() {
        if (!_socket.is_open())
            return;
        boost::system::error_code ec;
        _socket.close(ec);
        if (ec)
            netLog(_logFile, LogMesError,
                   socketErrorText("AAsioTCPClientConnection::_closeSocket ->", ec.value(),
                                   ec.message()));
        netLog(_logFile, LogMesStart, "Вызвано закрытие сетевого сокета.");
    }

    boost::asio::ip::tcp::socket _socket;
    boost::asio::steady_timer _reconnectTimer;
    std::atomic<bool> _reconnectTimerActive{false};
    // The two state flags: started and not closed; and opened on the current socket.
    std::atomic<bool> _active{false};
    std::atomic<bool> _opened{false};
};

struct StDataPipeClientSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = DataPipeServerPort;
    std::uint32_t pipeId = 0;     // dataPipeIdOf(the published pipe's name)
    std::uint32_t clientId = 0;   // not 0; also the ID of the reader's copy at the server
    std::uint32_t window = 1024;  // item requests under way at most
    std::uint32_t pollDelayMs = 10;
    std::uint32_t reconnectDelayMs = 1000;
    std::uint32_t keepAliveMs = 10000;
    std::uint32_t dataLimit = 1u << 20;  // the most data bytes per item taken from a server
};

template <class T>
class CDataPipeClientConnection
    : public AAsioTCPClientConnection<CDataPipeClientConnection<T>>,
      public IDataPipeRemoteLink,
      public std::enable_shared_from_this<CDataPipeClientConnection<T>> {
    using Base = AAsioTCPClientConnection<CDataPipeClientConnection<T>>;
    using Base::_active;
    using Base::_logFile;
    using Base::_opened;
    using Base::_socket;

    struct Private {};

public:
    using Pipe = CDataPipe<T>;
    static constexpr std::string_view TypeName =
        std::is_same_v<T, int>            ? "CDataPipeClientConnection<int>"
        : std::is_same_v<T, StLogMessage> ? "CDataPipeClientConnection<struct StLogMessage>"
                                          : "CDataPipeClientConnection<struct StModuleChanReq>";

    // Binds a new connection to the pipe as its remote link and starts connecting. The pipe
    // must be created (its main copy is what the connection fills). Null for a clientId of 0
    // or when the network pool cannot be made.
    static std::shared_ptr<CDataPipeClientConnection> start(
        const std::shared_ptr<Pipe>& pipe, const StDataPipeClientSettings& settings,
        std::shared_ptr<ALogFile> logFile = {}) {
        if (!pipe || settings.clientId == 0 || settings.window == 0 || !Base::pool())
            return nullptr;
        auto connection = std::make_shared<CDataPipeClientConnection>(Private{}, pipe, settings,
                                                                      std::move(logFile));
        pipe->bindRemoteLink(connection);
        connection->_active.store(true);
        connection->post([connection] { connection->_connect(); });
        return connection;
    }

    CDataPipeClientConnection(Private, const std::shared_ptr<Pipe>& pipe,
                              const StDataPipeClientSettings& settings,
                              std::shared_ptr<ALogFile> logFile)
        : Base(std::move(logFile)),
          _pipe(pipe),
          _settings(settings),
          _reader(sizeof(T), settings.dataLimit),
          _pollTimer(_socket.get_executor()),
          _retryTimer(_socket.get_executor()),
          _readBuffer(ReadBufferSize) {}

    void close() override { Base::close(); }

    // Open exchanges that succeeded, opens refused, items pushed into the local pipe.
    std::uint64_t openCount() const { return _openCount.load(); }
    std::uint64_t refusalCount() const { return _refusalCount.load(); }
    std::uint64_t itemCount() const { return _itemCount.load(); }
    // Connections that ended other than by close(): lost, refused or broken.
    std::uint64_t dropCount() const { return _dropCount.load(); }

private:
    static constexpr std::size_t ReadBufferSize = 1024 * 1024;

    struct StHeldItem {
        T item;
        std::vector<std::byte> data;
    };

    // Every handler carries the generation of the socket it was started on; one that finds a
    // newer socket (the old one was closed and made again) does nothing.
    template <class F>
    auto _bind(F f) {
        return [self = this->shared_from_this(), generation = _generation, f](auto&&... args) {
            if (generation != self->_generation || !self->_active.load())
                return;
            f(*self, std::forward<decltype(args)>(args)...);
        };
    }

    void _connect() {
        if (!_active.load())
            return;
        ++_generation;
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(_settings.address, ec);
        if (ec) {
            netLog(_logFile, LogMesError, "Некорректный адрес сервера пайпов данных: %1",
                   {CLogMesArg(_settings.address)});
            _drop();
            return;
        }
        _socket.async_connect(
            boost::asio::ip::tcp::endpoint(address, _settings.port),
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec) {
                self._handleConnect(ec);
            }));
    }

    void _handleConnect(const boost::system::error_code& ec) {
        if (ec) {
            _lost("_handleConnect", ec);
            return;
        }
        boost::system::error_code ignored;
        _socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        _reader.begin(_settings.pipeId, _settings.clientId);
        _readStart = _readEnd = 0;
        _openRequest = {};
        _openRequest.code = DataPipeOpen;
        _openRequest.pipeID = _settings.pipeId;
        _openRequest.clientID = _settings.clientId;
        _writing = true;
        boost::asio::async_write(
            _socket, boost::asio::buffer(&_openRequest, sizeof _openRequest),
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec,
                     std::size_t) { self._handleWrite(ec); }));
        _startRead();
    }

    void _startRead() {
        if (_readStart == _readEnd) {
            _readStart = _readEnd = 0;
        } else if (_readEnd == _readBuffer.size()) {
            std::memmove(_readBuffer.data(), _readBuffer.data() + _readStart,
                         _readEnd - _readStart);
            _readEnd -= _readStart;
            _readStart = 0;
        }
        _socket.async_read_some(
            boost::asio::buffer(_readBuffer.data() + _readEnd, _readBuffer.size() - _readEnd),
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec,
                     std::size_t n) { self._handleRead(ec, n); }));
    }

    void _handleRead(const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
            _lost("_handleRead", ec);
            return;
        }
        _readEnd += n;
        const auto pipe = _pipe.lock();
        if (!pipe) {
            this->_closeSocket();
            return;
        }
        while (_readStart < _readEnd) {
            std::size_t used = 0;
            const auto event =
                _reader.read(_readBuffer.data() + _readStart, _readEnd - _readStart, used);
            _readStart += used;
            if (event == CDataPipeResponseReader::Event::None)
                break;
            if (!_onEvent(event, *pipe))
                return;
        }
        _sendRequests();
        _startRead();
    }

    // False when the connection was dropped.
    bool _onEvent(CDataPipeResponseReader::Event event, Pipe& pipe) {
        using Event = CDataPipeResponseReader::Event;
        switch (event) {
            case Event::Opened:
                netLog(_logFile, LogMesSuccess,
                       "Открыт пайп данных ID %1 на сервере, копия очереди ID %2",
                       {CLogMesArg(_settings.pipeId), CLogMesArg(_settings.clientId)});
                _openCount.fetch_add(1);
                _opened.store(true);
                return true;
            case Event::Refused:
                _refusalCount.fetch_add(1);
                netLog(_logFile, LogMesError,
                       "Сервер отказал в открытии пайпа данных ID %1 для клиента ID %2",
                       {CLogMesArg(_settings.pipeId), CLogMesArg(_settings.clientId)});
                _drop();
                return false;
            case Event::Item: {
                _probing = false;
                std::memcpy(static_cast<void*>(&_record), _reader.item().data(), sizeof _record);
                clearPointerSlots(_record);
                const auto data = _reader.itemData();
                if (_backlog.empty() && _push(pipe, _record, data))
                    return true;
                _backlog.push_back({_record, std::vector<std::byte>(data.begin(), data.end())});
                _startRetry();
                return true;
            }
            case Event::Empty:
                _drained = true;
                return true;
            case Event::Answer:
                return true;
            case Event::Fault:
                netLog(_logFile, LogMesError, "Ответ сервера пайпов данных нарушает протокол: %1",
                       {CLogMesArg(_reader.fault())});
                _drop();
                return false;
            case Event::None:
                return true;
        }
        return true;
    }

    bool _push(Pipe& pipe, const T& item, std::span<const std::byte> data) {
        const bool pushed =
            data.empty() ? pipe.push(item)
                         : pipe.push(item, data.data(), static_cast<std::uint32_t>(data.size()));
        if (pushed)
            _itemCount.fetch_add(1);
        return pushed;
    }

    // Sends as many 'R' requests as the window allows, unless the remote copy was found empty
    // (then one after pollDelayMs, once every answer is in, until an item comes) or items wait
    // for room locally.
    void _sendRequests() {
        if (_writing || !_opened.load() || !_backlog.empty())
            return;
        const std::size_t window = _settings.window;
        if (_drained) {
            if (_reader.outstanding() == 0 && !_pollPending) {
                _pollPending = true;
                _pollTimer.expires_after(std::chrono::milliseconds(_settings.pollDelayMs));
                _pollTimer.async_wait(
                    _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec) {
                        self._pollPending = false;
                        if (ec)
                            return;
                        self._drained = false;
                        self._probing = true;
                        self._sendRequests();
                    }));
            }
            return;
        }
        if (_reader.outstanding() >= (_probing ? 1 : window))
            return;
        _send(DataPipeRead, _probing ? 1 : window - _reader.outstanding());
    }

    void _send(char code, std::size_t count) {
        _requests.assign(count, StDataItemReq{});
        for (auto& r : _requests) {
            r.code = code;
            r.pipeID = _settings.pipeId;
            r.clientID = _settings.clientId;
            _reader.expect(code);
        }
        _writing = true;
        _lastRequest = std::chrono::steady_clock::now();
        boost::asio::async_write(
            _socket, boost::asio::buffer(_requests.data(), count * sizeof(StDataItemReq)),
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec,
                     std::size_t) { self._handleWrite(ec); }));
    }

    void _handleWrite(const boost::system::error_code& ec) {
        _writing = false;
        if (ec) {
            _lost("_handleWrite", ec);
            return;
        }
        _sendRequests();
    }

    // Items that found the local pipe full are pushed again every pollDelayMs.
    void _startRetry() {
        if (_retryPending)
            return;
        _retryPending = true;
        _retryTimer.expires_after(std::chrono::milliseconds(_settings.pollDelayMs));
        _retryTimer.async_wait(
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec) {
                self._retryPending = false;
                if (!ec)
                    self._retryBacklog();
            }));
    }

    void _retryBacklog() {
        const auto pipe = _pipe.lock();
        if (!pipe) {
            this->_closeSocket();
            return;
        }
        while (!_backlog.empty()) {
            auto& held = _backlog.front();
            if (!_push(*pipe, held.item, held.data))
                break;
            _backlog.pop_front();
        }
        if (_backlog.empty()) {
            _sendRequests();
            return;
        }
        if (!_writing && _reader.outstanding() == 0 &&
            std::chrono::steady_clock::now() - _lastRequest >
                std::chrono::milliseconds(_settings.keepAliveMs))
            _send(DataPipeNothing, 1);
        _startRetry();
    }

    void _lost(const char* handler, const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted)
            return;
        netLog(_logFile, LogMesError,
               socketErrorText(std::string(TypeName) + "::" + handler + " ->", ec.value(),
                               ec.message()));
        _drop();
    }

    // Ends the current socket and connects again later; items already read stay queued.
    void _drop() {
        _dropCount.fetch_add(1);
        _opened.store(false);
        ++_generation;  // handlers of the old socket do nothing from now on
        this->_shutSocket();
        _pollTimer.cancel();
        _retryTimer.cancel();
        _pollPending = _retryPending = _writing = _drained = _probing = false;
        _readStart = _readEnd = 0;
        if (!_active.load())
            return;
        if (!_backlog.empty())
            _startRetry();
        this->_reconnectTimerActive.store(true);
        this->_reconnectTimer.expires_after(std::chrono::milliseconds(_settings.reconnectDelayMs));
        this->_reconnectTimer.async_wait(
            _bind([](CDataPipeClientConnection& self, const boost::system::error_code& ec) {
                self._reconnectTimerActive.store(false);
                if (!ec)
                    self._connect();
            }));
    }

    std::weak_ptr<Pipe> _pipe;
    const StDataPipeClientSettings _settings;
    CDataPipeResponseReader _reader;
    boost::asio::steady_timer _pollTimer;
    boost::asio::steady_timer _retryTimer;
    std::vector<std::byte> _readBuffer;
    std::size_t _readStart = 0;
    std::size_t _readEnd = 0;
    StDataPipeReq _openRequest{};
    std::vector<StDataItemReq> _requests;
    std::deque<StHeldItem> _backlog;
    T _record{};  // the item being handed on
    std::uint64_t _generation = 0;
    bool _writing = false;
    bool _drained = false;
    bool _probing = false;  // the copy was found empty: one request until an item comes
    bool _pollPending = false;
    bool _retryPending = false;
    std::chrono::steady_clock::time_point _lastRequest;
    std::atomic<std::uint64_t> _openCount{0};
    std::atomic<std::uint64_t> _refusalCount{0};
    std::atomic<std::uint64_t> _itemCount{0};
    std::atomic<std::uint64_t> _dropCount{0};
};

}  // namespace vesk
