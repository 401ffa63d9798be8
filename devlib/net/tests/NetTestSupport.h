// Helpers of the network tests: a blocking client with deadlines, a log file whose records
// the test reads back, and log messages that carry their number.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logging/LogFile.h"
#include "devlib/net/DataPipeProtocol.h"
#include "devlib/net/DataPipeServer.h"
#include "devlib/pipes/DataPipe.h"
#include "platform/CodePage1251.h"
#include "platform/tests/TestSupport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

using namespace std::chrono_literals;

// Generous: a loaded machine running sanitizers must not make a test fail by its deadlines
// (only a failure waits them out).
inline constexpr auto Deadline = 60s;
inline constexpr int DeadlineMs = 60000;

// The server that a publication in the test process starts listens on a port the system picks,
// not on 5015: tests run in parallel. Called before a test publishes.
inline void useEphemeralProcessServer() {
    setDataPipeServerSettings({.address = "127.0.0.1", .port = 0});
}

// One TCP connection driven step by step, each step bounded by a deadline.
class TestClient {
public:
    // receiveBuffer: the socket's receive buffer in bytes, set before the connection is made
    // (0: the system's).
    bool connect(std::uint16_t port, int receiveBuffer = 0) {
        boost::system::error_code ec;
        if (receiveBuffer != 0) {
            _socket.open(boost::asio::ip::tcp::v4(), ec);
            _socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer), ec);
        }
        _socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec)
            _socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        return !ec;
    }
    bool write(const void* data, std::size_t size) {
        boost::system::error_code ec;
        boost::asio::write(_socket, boost::asio::buffer(data, size), ec);
        return !ec;
    }
    template <class R>
    bool send(const R& record) {
        return write(&record, sizeof record);
    }
    // Reads exactly size bytes; false on an error, an end of stream or the deadline.
    bool read(void* data, std::size_t size, std::chrono::milliseconds deadline = Deadline) {
        bool done = false;
        boost::system::error_code result;
        boost::asio::async_read(_socket, boost::asio::buffer(data, size),
                                [&](const boost::system::error_code& ec, std::size_t) {
                                    done = true;
                                    result = ec;
                                });
        _io.restart();
        _io.run_for(deadline);
        if (!done) {
            _socket.cancel();
            _io.restart();
            _io.run();
            return false;
        }
        return !result;
    }
    template <class R>
    bool receive(R& record, std::chrono::milliseconds deadline = Deadline) {
        return read(&record, sizeof record, deadline);
    }
    // True once the server has closed the connection (nothing more than `allowed` bytes came).
    bool closedByServer(std::chrono::milliseconds deadline = Deadline) {
        char byte = 0;
        bool done = false;
        boost::system::error_code result;
        _socket.async_read_some(boost::asio::buffer(&byte, 1),
                                [&](const boost::system::error_code& ec, std::size_t) {
                                    done = true;
                                    result = ec;
                                });
        _io.restart();
        _io.run_for(deadline);
        if (!done) {
            _socket.cancel();
            _io.restart();
            _io.run();
            return false;
        }
        return result == boost::asio::error::eof || result == boost::asio::error::connection_reset;
    }
    void close() {
        boost::system::error_code ec;
        _socket.close(ec);
    }
    boost::asio::ip::tcp::socket& socket() { return _socket; }

private:
    boost::asio::io_context _io;
    boost::asio::ip::tcp::socket _socket{_io};
};

inline StDataPipeReq openRequest(std::uint32_t pipeId, std::uint32_t clientId, char code = 'Q') {
    StDataPipeReq r;
    r.code = code;
    r.pipeID = pipeId;
    r.clientID = clientId;
    return r;
}

inline StDataItemReq itemRequest(char code, std::uint32_t pipeId, std::uint32_t clientId) {
    StDataItemReq r;
    r.code = code;
    r.pipeID = pipeId;
    r.clientID = clientId;
    return r;
}

// A log message that carries its number in `dumpID` and in its text.
inline StLogMessage numberedMessage(std::int32_t number) {
    StLogMessage m;
    m.props.type = LogMesInfo;
    m.props.dumpID = number;
    const std::string text = "message " + std::to_string(number);
    std::memcpy(m.textArea, text.data(), text.size());
    m.props.size = static_cast<std::uint16_t>(text.size() + 1);
    m.props.text = 0x1234;  // a pointer slot as another process might leave it
    return m;
}

// A log file that keeps what is written to it for the test to read.
inline std::shared_ptr<ALogFile> capturingLog(std::uint32_t capacity = 4096) {
    auto log = std::make_shared<ALogFile>("DataPipeServer", true, "", "");
    log->getDataPipe()->create(capacity);
    return log;
}

// The texts written so far, in UTF-8, taken out of the log.
inline std::vector<std::string> takeTexts(ALogFile& log) {
    std::vector<std::string> texts;
    StLogMessage m;
    while (log.getDataPipe()->pop(m))
        texts.push_back(platform::cp1251ToUtf8(m.textView()).value_or("?"));
    return texts;
}

inline bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts) {
        if (t.find(part) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vesk::test

namespace vesk::test {

// Takes the items of a local pipe as they come, on a thread of its own, and keeps their
// numbers (dumpID).
class PipeCollector {
public:
    explicit PipeCollector(std::shared_ptr<CDataPipe<StLogMessage>> pipe) : _pipe(std::move(pipe)) {
        _thread = std::thread([this] {
            StLogMessage m;
            while (!_stop.load()) {
                if (_pipe->pop(m)) {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _numbers.push_back(m.props.dumpID);
                    if (m.props.text != 0 || m.props.args != 0)
                        _pointerSlotsSet = true;
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    ~PipeCollector() {
        _stop.store(true);
        _thread.join();
    }
    std::vector<std::int32_t> numbers() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _numbers;
    }
    std::size_t count() { return numbers().size(); }
    bool pointerSlotsSet() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pointerSlotsSet;
    }

private:
    std::shared_ptr<CDataPipe<StLogMessage>> _pipe;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<std::int32_t> _numbers;
    bool _pointerSlotsSet = false;
    std::thread _thread;
};

}  // namespace vesk::test
