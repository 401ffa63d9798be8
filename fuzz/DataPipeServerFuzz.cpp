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

#include <chrono>
#include <cstdint>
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

// Sends the bytes, stops sending, and reads whatever comes until the server closes.
bool exchange(std::uint16_t port, const void* data, std::size_t size, std::size_t& received) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec)
        return false;
    boost::asio::write(socket, boost::asio::buffer(data, size), ec);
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
    // Closed with a reset, not a FIN: tens of thousands of runs would otherwise leave as many
    // ports waiting on this side, until no connect finds one.
    socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    return closed;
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
    StDataPipeReq open;
    open.code = 'Q';
    open.pipeID = dataPipeIdOf("datapipe_fuzz");
    open.clientID = 0xFFFFFFF0u;
    StDataItemReq read;
    read.code = 'R';
    read.pipeID = open.pipeID;
    read.clientID = open.clientID;
    std::uint8_t good[sizeof open + sizeof read];
    std::memcpy(good, &open, sizeof open);
    std::memcpy(good + sizeof open, &read, sizeof read);
    check(exchange(port, good, sizeof good, received));
    check(received == 68 + 40 + sizeof(StLogMessage) + sizeof ItemData);
    return 0;
}
