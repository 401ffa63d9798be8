// CAsioTCPServer<TConnection>: listens on one TCP port, runs its own network thread and makes
// one connection object per accepted client. AAsioTCPServerConnection<TConnection>: the base
// of such a connection, owner of its socket.
//
// The server listens on the loopback address unless configured otherwise, keeps at most
// maxConnections clients (one more is accepted, logged and closed at once) and gives each
// connection two times: the handshake time, within which its first request must have arrived
// whole after the accept, so that clients that connect and say nothing cannot hold the slots
// for long; and then the time-out within which every socket operation it starts must finish
// (a request must arrive whole, an answer must be taken). A connection that outlasts either is
// closed and logged. Every handler of the server and its connections runs on the one network
// thread; an exception that leaves a handler is logged and the thread goes on. Work that may
// wait for locks other threads hold runs on the server's worker instead (ServerWork.h).
//
// A connection lives as long as the shared pointers that its pending operation (or its work
// on the worker) holds: the server keeps no list of them. The destructor must not run on the
// network thread; it waits for the work handed to the worker.
//
// TConnection provides: a constructor (network loop, shared log file, the server's settings),
// the static text TypeName for log lines, and the two pure operations of the base.
#pragma once

#include "devlib/logging/LogFileUser.h"
#include "devlib/net/NetLog.h"
#include "devlib/net/ServerWork.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk {

struct StTcpServerSettings {
    // IPv4 or IPv6 address to listen on; "0.0.0.0" for every IPv4 interface.
    std::string address = "127.0.0.1";
    // 0: a port the system chooses (port() tells which).
    std::uint16_t port = 0;
    std::uint32_t maxConnections = 64;
    // 0: no time-out.
    std::uint32_t idleTimeoutMs = 60000;
    // Time from the accept within which the client's first request must have arrived whole;
    // 0: none.
    std::uint32_t handshakeTimeoutMs = 5000;
};

// "a.b.c.d:port" of a socket's end, or "?" when it cannot be read (the peer went away).
std::string localEndpointText(const boost::asio::ip::tcp::socket& socket);
std::string remoteEndpointText(const boost::asio::ip::tcp::socket& socket);
// The address alone, "?" likewise.
std::string remoteAddressText(const boost::asio::ip::tcp::socket& socket);

template <class TConnection>
class AAsioTCPServerConnection : public CLogFileUser {
public:
    AAsioTCPServerConnection(boost::asio::io_context& loop, std::shared_ptr<ALogFile> logFile,
                             const StTcpServerSettings& settings)
        : CLogFileUser(std::move(logFile)),
          _socket(loop),
          _timeout(loop),
          _idleTimeoutMs(settings.idleTimeoutMs),
          _handshakeTimeoutMs(settings.handshakeTimeoutMs) {}
    ~AAsioTCPServerConnection() override { _closeSocket(); }

    virtual std::shared_ptr<TConnection> self() = 0;
    // Called once the client is accepted.
    virtual void start() = 0;

    boost::asio::ip::tcp::socket& socket() { return _socket; }
    // Held while the connection lives; the server counts its connections by it.
    void holdSlot(std::shared_ptr<void> slot) { _slot = std::move(slot); }
    // The server's worker; given before start().
    void useWork(std::shared_ptr<CServerWork> work) { _work = std::move(work); }

    // Closes the socket if it is open; pending operations end with operation_aborted. A close
    // that reports an error is logged; the socket counts as closed all the same.
    void _closeSocket() {
        _timeout.cancel();
        if (!_socket.is_open())
            return;
        boost::system::error_code ec;
        _socket.close(ec);
        if (ec)
            netLog(_logFile, LogMesError,
                   socketErrorText(std::string(TConnection::TypeName) + "::_closeSocket ->",
                                   ec.value(), ec.message()));
        netLog(_logFile, LogMesStart, "Вызвано закрытие сетевого сокета.");
    }

protected:
    // Starts the time-out of the socket operation about to begin. The timer is set only when
    // none is pending: a pending one looks at the latest start when it fires, so that the
    // common case costs a clock read rather than a timer change.
    void _armTimeout() {
        if (_timeoutSpan().count() == 0)
            return;
        _operationStart = std::chrono::steady_clock::now();
        if (!_timeoutPending)
            _waitTimeout(_operationStart + _timeoutSpan());
    }

    // The first request's wait: the handshake time, or the time-out when that is shorter. The
    // first timer set is this one, so no longer one is pending.
    void _armHandshake() {
        _inHandshake = true;
        _armTimeout();
    }
    // The first request is in: from now on the time-out alone.
    void _endHandshake() { _inHandshake = false; }

    // Runs work on the server's worker, then hands its result to then() on the network thread.
    // The connection lives until both have run; then() is dropped unrun when the server ends
    // first.
    template <class Work, class Then>
    void _offload(Work work, Then then) {
        auto self = this->self();
        auto executor = _socket.get_executor();
        // The client waits for the server meanwhile: that wait is not the client's silence.
        ++_serverWorking;
        auto task = [self = std::move(self), executor, work = std::move(work),
                     then = std::move(then)]() mutable {
            auto result = work();
            // The connection goes with the handler, on the network thread or with the loop.
            boost::asio::post(executor, [self = std::move(self), then = std::move(then),
                                         result = std::move(result)]() mutable {
                self->_serverWorkEnded();
                then(result);
            });
        };
        if (_work)
            _work->run(std::move(task));
        else
            task();
    }

    // Runs work that needs nothing of the connection on the server's worker (or here without
    // one); it may outlive the connection.
    template <class Work>
    void _offloadDetached(Work work) {
        if (_work)
            _work->run(std::move(work));
        else
            work();
    }

private:
    // The time-out counts again from the end of the server's own work.
    void _serverWorkEnded() {
        --_serverWorking;
        _operationStart = std::chrono::steady_clock::now();
    }

    bool _handshakeBinds() const {
        return _inHandshake && _handshakeTimeoutMs != 0 &&
               (_idleTimeoutMs == 0 || _handshakeTimeoutMs <= _idleTimeoutMs);
    }

    std::chrono::milliseconds _timeoutSpan() const {
        return std::chrono::milliseconds(_handshakeBinds() ? _handshakeTimeoutMs : _idleTimeoutMs);
    }

    void _waitTimeout(std::chrono::steady_clock::time_point when) {
        _timeoutPending = true;
        _timeout.expires_at(when);
        std::weak_ptr<TConnection> weak = self();
        _timeout.async_wait([weak](const boost::system::error_code& ec) {
            if (const auto connection = weak.lock())
                connection->_onTimeout(ec);
        });
    }

    void _onTimeout(const boost::system::error_code& ec) {
        _timeoutPending = false;
        if (ec || !_socket.is_open() || _timeoutSpan().count() == 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (_serverWorking != 0) {
            _waitTimeout(now + _timeoutSpan());
            return;
        }
        const auto deadline = _operationStart + _timeoutSpan();
        if (now < deadline) {
            _waitTimeout(deadline);  // an operation started since this wait was set
            return;
        }
        if (_handshakeBinds())
            netLog(_logFile, LogMesError,
                   std::string(TConnection::TypeName) +
                       "::_onTimeout -> Клиент не прислал запрос на открытие пайпа за %1 мс, "
                       "соединение закрывается",
                   {CLogMesArg(_handshakeTimeoutMs)});
        else
            netLog(_logFile, LogMesError,
                   std::string(TConnection::TypeName) +
                       "::_onTimeout -> Клиент не закончил обмен за %1 мс, соединение закрывается",
                   {CLogMesArg(_idleTimeoutMs)});
        _closeSocket();
    }

protected:
    boost::asio::ip::tcp::socket _socket;

private:
    boost::asio::steady_timer _timeout;
    const std::uint32_t _idleTimeoutMs;
    const std::uint32_t _handshakeTimeoutMs;
    std::chrono::steady_clock::time_point _operationStart;
    bool _timeoutPending = false;
    bool _inHandshake = false;
    // Offloaded tasks of this connection whose results have not come back (network thread).
    int _serverWorking = 0;
    std::shared_ptr<void> _slot;
    std::shared_ptr<CServerWork> _work;
};

template <class TConnection>
class CAsioTCPServer : public CLogFileUser {
public:
    // Loopback address, the default limits.
    CAsioTCPServer(std::uint16_t port, const std::string& logName, bool logEnabled)
        : CAsioTCPServer(StTcpServerSettings{.port = port}, logName, logEnabled) {}
    // Throws std::system_error naming the step ("address", "open", "set_option", "bind",
    // "listen") when the acceptor cannot be set up.
    CAsioTCPServer(const StTcpServerSettings& settings, const std::string& logName, bool logEnabled)
        : CLogFileUser(logName.empty() ? "AsioTCPServer" : logName, logEnabled, {}, {}, true) {
        _setUp(settings);
    }
    // Logs into a log file that the caller has.
    CAsioTCPServer(const StTcpServerSettings& settings, std::shared_ptr<ALogFile> logFile)
        : CLogFileUser(std::move(logFile)) {
        _setUp(settings);
    }

    ~CAsioTCPServer() override {
        netLog(_logFile, LogMesStart, "Завершается объект TCP-сервера...");
        _stopping.store(true);
        boost::system::error_code ec;
        _acceptor->close(ec);
        _ioService->stop();
        if (_thread.joinable())
            _thread.join();
        // Work under way hands its results to the loop: it must end while the loop is there.
        _work->waitIdle();
        // Pending handlers go with the service; so do the connections only they held, which
        // hand the removal of their readers' copies to the worker.
        _acceptor.reset();
        _ioService.reset();
        _work->waitIdle();
        netLog(_logFile, LogMesSuccess, "Завершён объект TCP-сервера успешно");
    }

    CAsioTCPServer(const CAsioTCPServer&) = delete;
    CAsioTCPServer& operator=(const CAsioTCPServer&) = delete;

    // The port listened on.
    std::uint16_t port() const { return _port; }
    // Connections that live now.
    int connectionCount() const { return _live->load(); }

protected:
    void _startAccept() {
        if (!_acceptor->is_open())
            return;
        netLog(_logFile, LogMesStart,
               "Создаётся объект серверного соединения, ожидающий подключение нового клиента...");
        auto connection = std::make_shared<TConnection>(*_ioService, _logFile, _settings);
        connection->useWork(_work);
        netLog(_logFile, LogMesSuccess, "Создан объект серверного соединения успешно.");
        _acceptor->async_accept(connection->socket(),
                                [this, connection](const boost::system::error_code& ec) {
                                    _handleAccept(connection, ec);
                                });
        netLog(_logFile, LogMesStart,
               "Ожидание подключения нового клиента к серверному порту " + std::to_string(_port) +
                   "...");
    }

    void _handleAccept(const std::shared_ptr<TConnection>& connection,
                       const boost::system::error_code& ec) {
        if (_stopping.load())
            return;
        if (ec) {
            if (ec != boost::asio::error::operation_aborted)
                netLog(_logFile, LogMesError,
                       "CAsioTCPServer<class " + std::string(TConnection::TypeName) +
                           " >::_handleAccept -> Ошибка сокета серверного подключения " +
                           std::to_string(ec.value()) + ", сообщение \"" + ec.message() + "\"");
            _startAccept();
            return;
        }
        const std::string local = localEndpointText(connection->socket());
        const std::string remote = remoteEndpointText(connection->socket());
        if (static_cast<std::uint32_t>(_live->load()) >= _settings.maxConnections) {
            netLog(_logFile, LogMesError,
                   "Отклонён новый клиент (удалённый узел: " + remote +
                       "): достигнуто наибольшее число соединений %1",
                   {CLogMesArg(_settings.maxConnections)});
            connection->_closeSocket();
            _startAccept();
            return;
        }
        connection->holdSlot(std::make_shared<Slot>(_live));
        netLog(_logFile, LogMesSuccess,
               "Подключён новый клиент (локальный узел: " + local + ", удалённый узел: " + remote +
                   ")");
        netLog(_logFile, LogMesStart, "Начато ожидание запросов от нового клиента.");
        connection->start();
        _startAccept();
    }

private:
    using Acceptor = boost::asio::ip::tcp::acceptor;

    class Slot {
    public:
        explicit Slot(std::shared_ptr<std::atomic<int>> live) : _live(std::move(live)) {
            _live->fetch_add(1);
        }
        ~Slot() { _live->fetch_sub(1); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<std::atomic<int>> _live;
    };

    void _setUp(const StTcpServerSettings& settings) {
        _settings = settings;
        const auto fail = [](const boost::system::error_code& ec, const char* step) {
            throw std::system_error(ec.value(), std::system_category(), step);
        };
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(settings.address, ec);
        if (ec)
            fail(ec, "address");
        const boost::asio::ip::tcp::endpoint endpoint(address, settings.port);
        if (_acceptor->open(endpoint.protocol(), ec); ec)
            fail(ec, "open");
        if (_acceptor->set_option(Acceptor::reuse_address(true), ec); ec)
            fail(ec, "set_option");
        if (_acceptor->bind(endpoint, ec); ec)
            fail(ec, "bind");
        if (_acceptor->listen(Acceptor::max_listen_connections, ec); ec)
            fail(ec, "listen");
        _port = _acceptor->local_endpoint(ec).port();
        _stopping.store(false);
        netLog(_logFile, LogMesStart, "Создаётся объект TCP-сервера...");
        _startAccept();
        _thread = std::thread([this] { _runLoop(); });
        netLog(_logFile, LogMesSuccess, "Создан объект TCP-сервера успешно.");
    }

    void _runLoop() {
        for (;;) {
            try {
                _ioService->run();
                return;
            } catch (const std::exception& e) {
                netLog(_logFile, LogMesError,
                       "CAsioTCPServer -> Обработчик завершился исключением: %1",
                       {CLogMesArg(e.what())});
            } catch (...) {
                netLog(_logFile, LogMesError,
                       "CAsioTCPServer -> Обработчик завершился исключением: %1",
                       {CLogMesArg("unknown")});
            }
        }
    }

    // Held by pointer so that the destructor frees the acceptor before the service.
    std::unique_ptr<boost::asio::io_context> _ioService =
        std::make_unique<boost::asio::io_context>();
    std::unique_ptr<Acceptor> _acceptor = std::make_unique<Acceptor>(*_ioService);
    std::thread _thread;
    std::uint16_t _port = 0;
    std::atomic<bool> _stopping{true};
    StTcpServerSettings _settings;
    std::shared_ptr<std::atomic<int>> _live = std::make_shared<std::atomic<int>>(0);
    const std::shared_ptr<CServerWork> _work = std::make_shared<CServerWork>();
};

}  // namespace vesk
