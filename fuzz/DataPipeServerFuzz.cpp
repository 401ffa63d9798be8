// The data-pipe server's reading of requests, over a real loopback socket: each input is what
// one peer sends before it stops sending. The server answers or closes, never crashes, and
// ends every such connection (dropping the peer's copy); after each input a well-behaved
// reader must still be served.
//
// Seeds name the published pipe "datapipe_fuzz" by its ID, so that runs reach the item phase.
#include "devlib/net/DataPipeServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace vesk;
using boost::asio::ip::tcp;
using Pipe = CDataPipe<StLogMessage>;

constexpr char ItemData[] = "item data";

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Fixture {
    std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>("datapipe_fuzz", 0);
    std::unique_ptr<CDataPipeServer<StLogMessage>> server;

    Fixture() {
        // A fixed item size gives every item data, so the data path is reached as well.
        check(pipe->create(16, 0, 32, true));
        for (int i = 0; i < 8; ++i) {
            StLogMessage m;
            m.props.dumpID = i;
            check(pipe->push(m, ItemData, sizeof ItemData));
        }
        server = std::make_unique<CDataPipeServer<StLogMessage>>(
            StTcpServerSettings{.port = 0, .idleTimeoutMs = 5000}, false);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Connects without a blocking call: libFuzzer's timer signals interrupt those.
bool connectTo(boost::asio::io_context& io, tcp::socket& socket, std::uint16_t port) {
    boost::system::error_code result = boost::asio::error::timed_out;
    socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port},
                         [&](const boost::system::error_code& e) { result = e; });
    io.run_for(std::chrono::seconds(20));
    io.restart();
    if (result)
        std::fprintf(stderr, "connect: %s\n", result.message().c_str());
    return !result;
}

// Sends the bytes and stops sending; reads whatever comes until the server closes. False when
// the server could not be reached or did not close within 20 s.
bool exchange(std::uint16_t port, const void* data, std::size_t size, std::size_t& received) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    if (!connectTo(io, socket, port))
        return false;
    // Nothing blocks here either: a write that the server cut short just ends the sending.
    boost::asio::async_write(socket, boost::asio::buffer(data, size),
                             [](const boost::system::error_code&, std::size_t) {});
    io.run_for(std::chrono::seconds(20));
    io.restart();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    received = 0;
    bool closed = false;
    std::vector<char> buffer(65536);
    std::function<void()> readMore = [&] {
        socket.async_read_some(boost::asio::buffer(buffer),
                               [&](const boost::system::error_code& e, std::size_t n) {
                                   received += n;
                                   if (e)
                                       closed = true;
                                   else
                                       readMore();
                               });
    };
    readMore();
    io.run_for(std::chrono::seconds(20));
    if (!closed)
        std::fprintf(stderr, "not closed by the server after %zu bytes\n", received);
    socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    return closed;
}

// A well-behaved reader: opens the pipe and reads one item, then leaves with a reset (which
// leaves no port waiting on this side: tens of thousands of runs would use them all up).
bool servedWell(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    if (!connectTo(io, socket, port))
        return false;
    StDataPipeReq open;
    open.code = 'Q';
    open.pipeID = dataPipeIdOf("datapipe_fuzz");
    open.clientID = 0xFFFFFFF0u;
    StDataItemReq read;
    read.code = 'R';
    read.pipeID = open.pipeID;
    read.clientID = open.clientID;
    boost::asio::async_write(socket,
                             std::array{boost::asio::buffer(&open, sizeof open),
                                        boost::asio::buffer(&read, sizeof read)},
                             [](const boost::system::error_code&, std::size_t) {});
    std::vector<char> answer(68 + 40 + sizeof(StLogMessage) + sizeof ItemData);
    bool done = false;
    boost::asio::async_read(socket, boost::asio::buffer(answer),
                            [&](const boost::system::error_code& e, std::size_t) { done = !e; });
    io.run_for(std::chrono::seconds(20));
    socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    if (!done)
        std::fprintf(stderr, "the well-behaved reader was not served\n");
    return done && answer[16] == 'q' && answer[68 + 16] == 'q';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& f = fixture();
    const std::uint16_t port = f.server->port();
    std::size_t received = 0;
    // The server must end the connection once the peer has nothing more to say.
    check(exchange(port, data, size, received));
    // Never more than one open answer and, per whole 16-byte request, one answer with its
    // record and data.
    const std::size_t requests = size > 48 ? (size - 48) / 16 : 0;
    check(received <= 68 + requests * (40 + sizeof(StLogMessage) + 32));
    // Every connection ends and leaves no copy behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.server->connectionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(f.server->connectionCount() == 0);
    // A well-behaved reader is served: opened, and one item read.
    check(servedWell(port));
    return 0;
}
