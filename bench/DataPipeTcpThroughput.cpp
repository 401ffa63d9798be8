// Items per second of 4440-byte log messages from a published pipe to one remote reader over
// loopback TCP, against the same byte volume through a plain Boost.Asio socket loop.
//
//   - the data-pipe transport: a writer pushes numbered messages into a published pipe (it
//     waits while the reader's copy at the server is full); the process's data-pipe server
//     serves them to a CDataPipeClientConnection, which pushes them into a local pipe that a
//     consumer thread empties. A round ends when the consumer has the last item.
//   - the limit: one thread writes the same bytes per item (the 40-byte answer and the
//     4440-byte record) with blocking asio writes, another reads them with blocking reads into
//     a 256 KiB buffer, over a loopback connection with TCP_NODELAY.
// The two run in turns, several rounds; rates are the median with the spread (lowest-highest)
// and the ratio is the median of each round's own ratio.
#include "devlib/net/DataPipeClient.h"
#include "devlib/net/DataPipeServer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;
using Pipe = CDataPipe<StLogMessage>;

constexpr long kItems = 40000;
constexpr int kRounds = 9;
constexpr std::size_t kWireBytes = sizeof(StDataItemResp) + sizeof(StLogMessage);

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round of the data-pipe transport; items per second.
double runTransport(const std::shared_ptr<Pipe>& published, std::uint16_t port,
                    std::uint32_t clientId) {
    auto local = std::make_shared<Pipe>();
    local->create(4096);
    StDataPipeClientSettings settings;
    settings.port = port;
    settings.pipeId = dataPipeIdOf(published->name());
    settings.clientId = clientId;
    auto link = CDataPipeClientConnection<StLogMessage>::start(local, settings);
    while (!link->isOpened())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<long> received{0};
    std::atomic<bool> ordered{true};
    std::thread consumer([&] {
        StLogMessage m;
        long next = 0;
        while (next < kItems) {
            if (local->pop(m)) {
                if (m.props.dumpID != next)
                    ordered.store(false);
                ++next;
                received.store(next, std::memory_order_relaxed);
            } else {
                std::this_thread::yield();
            }
        }
    });
    const auto start = Clock::now();
    StLogMessage m;
    StLogMessage own;
    for (long i = 0; i < kItems; ++i) {
        m.props.dumpID = static_cast<std::int32_t>(i);
        while (published->isFull(clientId))
            std::this_thread::yield();
        published->push(m);
        published->pop(own);  // the pipe's local consumer
    }
    consumer.join();
    const double rate = static_cast<double>(kItems) / seconds(start);
    link->close();
    if (!ordered.load())
        std::printf("  (items arrived out of order!)\n");
    return rate;
}

// One round of the plain socket loop over the same bytes; items per second.
double runPlainAsio() {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket receiver(io);
    std::thread sender([port = acceptor.local_endpoint().port()] {
        boost::asio::io_context io;
        tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        s.set_option(tcp::no_delay(true));
        std::vector<char> item(kWireBytes, 'x');
        for (long i = 0; i < kItems; ++i)
            boost::asio::write(s, boost::asio::buffer(item));
    });
    acceptor.accept(receiver);
    receiver.set_option(tcp::no_delay(true));
    const auto start = Clock::now();
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    const std::size_t expected = kItems * kWireBytes;
    while (total < expected)
        total += receiver.read_some(boost::asio::buffer(buffer));
    const double rate = static_cast<double>(kItems) / seconds(start);
    sender.join();
    return rate;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* name, const std::vector<double>& rates) {
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-34s %9.0f items/s  (%7.0f - %7.0f)  %7.1f MB/s\n", name, median(rates), *lo,
                *hi, median(rates) * kWireBytes / 1e6);
}

}  // namespace

int main() {
    setDataPipeServerSettings({.address = "127.0.0.1", .port = 0});
    auto published = std::make_shared<Pipe>("bench_datapipe_tcp", 0);
    if (!published->create(4096, 0, 0, true) || !dataPipeServer()) {
        std::printf("could not publish the pipe or start the server\n");
        return 1;
    }
    const std::uint16_t port = dataPipeServer()->port();
    std::printf("%ld log messages of %zu bytes (%zu on the wire) per round, %d rounds\n", kItems,
                sizeof(StLogMessage), kWireBytes, kRounds);
    std::vector<double> transport;
    std::vector<double> plain;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
        const double t = runTransport(published, port, static_cast<std::uint32_t>(100 + r));
        const double p = runPlainAsio();
        transport.push_back(t);
        plain.push_back(p);
        ratios.push_back(t / p);
        std::printf("  round %d: transport %.0f items/s, plain asio %.0f items/s, ratio %.3f\n", r,
                    t, p, t / p);
    }
    report("data-pipe transport", transport);
    report("plain asio loop (limit)", plain);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  ratio transport / limit: %.3f  (%.3f - %.3f)\n", median(ratios), *lo, *hi);
    published->close();
    return 0;
}
