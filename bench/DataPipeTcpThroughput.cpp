// Items per second of 4440-byte log messages from a published pipe to one remote reader over
// loopback TCP, against the same byte volume through a plain Boost.Asio socket loop; and the
// rate of such a reader while ten other readers connect.
//
//   - the data-pipe transport: a writer pushes numbered messages into a published pipe (it
//     waits while the reader's copy at the server is full); the process's data-pipe server
//     serves them to a CDataPipeClientConnection, which pushes them into a local pipe that a
//     consumer thread empties. A round ends when the consumer has the last item. Writer and
//     consumer wait by sleeping 50 us at a time, so that they leave the CPU to the transport.
//   - the plain socket loop: one thread writes the same bytes per item (the 40-byte answer and
//     the 4440-byte record) with blocking asio writes, another reads them with blocking reads
//     into a 256 KiB buffer, over a loopback connection with TCP_NODELAY. Once with one write
//     per item (the peer), once with the writes gathering 32 items (the socket's limit: the
//     server gathers up to 32 answers into one write).
//   - connects: the same transport runs without end; ten other readers connect at once to a
//     second published pipe of 4096 items that holds a backlog of 4000, so that each of them
//     gets an 18 MB copy filled with the backlog. The busy reader's rate while they connect
//     (from the first connect until the last open answer) against its rate for as long right
//     after, with the ten idle.
// The runs alternate, several rounds; rates are the median with the spread (lowest-highest)
// and each ratio is the median of the rounds' own ratios.
#include "devlib/net/DataPipeClient.h"
#include "devlib/net/DataPipeServer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;
using Pipe = CDataPipe<StLogMessage>;

constexpr long kItems = 40000;
constexpr int kRounds = 9;
constexpr int kConnectRounds = 7;
constexpr int kConnectors = 10;
constexpr std::size_t kGather = 32;
constexpr std::size_t kWireBytes = sizeof(StDataItemResp) + sizeof(StLogMessage);

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits by sleeping: the benchmark's own threads must not take the CPU from the transport's.
template <class F>
void waitFor(F ready) {
    while (!ready())
        std::this_thread::sleep_for(50us);
}

void loadLine(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("  load %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// One remote reader of the published pipe: the link, the local pipe it fills, a consumer that
// empties it, and a writer that feeds the published pipe; runs until stop() or `items` items.
class Transport {
public:
    Transport(const std::shared_ptr<Pipe>& published, std::uint16_t port, std::uint32_t clientId,
              long items)
        : m_published(published), m_clientId(clientId), m_items(items) {
        m_local->create(4096);
        StDataPipeClientSettings settings;
        settings.port = port;
        settings.pipeId = dataPipeIdOf(published->name());
        settings.clientId = clientId;
        m_link = CDataPipeClientConnection<StLogMessage>::start(m_local, settings);
        waitFor([this] { return m_link->isOpened(); });
        m_consumer = std::thread([this] { consumeItems(); });
        m_start = Clock::now();
        m_writer = std::thread([this] { writeItems(); });
    }
    ~Transport() {
        stop();
        m_link->close();
    }

    void stop() {
        m_stop.store(true);
        joinThreads();
    }
    // Items per second from the first push until the consumer had the last.
    double rate() {
        joinThreads();
        return static_cast<double>(m_items) /
               std::chrono::duration<double>(m_end - m_start).count();
    }
    long received() const { return m_received.load(std::memory_order_relaxed); }
    bool ordered() const { return m_ordered.load(); }

private:
    void joinThreads() {
        if (m_writer.joinable())
            m_writer.join();
        if (m_consumer.joinable())
            m_consumer.join();
    }
    void writeItems() {
        StLogMessage m;
        StLogMessage own;
        for (long i = 0; i < m_items && !m_stop.load(); ++i) {
            m.props.dumpID = static_cast<std::int32_t>(i);
            waitFor([&] { return !m_published->isFull(m_clientId) || m_stop.load(); });
            m_published->push(m);
            m_published->pop(own);  // the pipe's local consumer
        }
    }
    void consumeItems() {
        StLogMessage m;
        long next = 0;
        while (next < m_items && !m_stop.load()) {
            if (!m_local->pop(m)) {
                std::this_thread::sleep_for(50us);
                continue;
            }
            if (m.props.dumpID != static_cast<std::int32_t>(next))
                m_ordered.store(false);
            ++next;
            m_received.store(next, std::memory_order_relaxed);
        }
        m_end = Clock::now();
    }

    std::shared_ptr<Pipe> m_published;
    const std::uint32_t m_clientId;
    const long m_items;
    std::shared_ptr<Pipe> m_local = std::make_shared<Pipe>();
    std::shared_ptr<CDataPipeClientConnection<StLogMessage>> m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_received{0};
    std::atomic<bool> m_ordered{true};
    Clock::time_point m_start;
    Clock::time_point m_end;
    std::thread m_consumer;
    std::thread m_writer;
};

// One round of the plain socket loop over the same bytes, `gather` items per write; items per
// second.
double runPlainAsio(std::size_t gather) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket receiver(io);
    std::thread sender([port = acceptor.local_endpoint().port(), gather] {
        boost::asio::io_context io;
        tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        s.set_option(tcp::no_delay(true));
        std::vector<char> items(kWireBytes * gather, 'x');
        for (long i = 0; i < kItems; i += static_cast<long>(gather)) {
            const std::size_t n =
                std::min<std::size_t>(gather, static_cast<std::size_t>(kItems - i));
            boost::asio::write(s, boost::asio::buffer(items.data(), n * kWireBytes));
        }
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

// A reader that connects, opens the pipe and then stays idle until it is destroyed.
class IdleReader {
public:
    bool open(std::uint16_t port, std::uint32_t pipeId, std::uint32_t clientId) {
        boost::system::error_code ec;
        m_socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec)
            return false;
        StDataPipeReq request;
        request.code = DataPipeOpen;
        request.pipeID = pipeId;
        request.clientID = clientId;
        boost::asio::write(m_socket, boost::asio::buffer(&request, sizeof request), ec);
        StDataPipeOpenResp resp;
        boost::asio::read(m_socket, boost::asio::buffer(&resp, sizeof resp), ec);
        return !ec && resp.result == DataPipeDone;
    }

private:
    boost::asio::io_context m_io;
    tcp::socket m_socket{m_io};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* name, const std::vector<double>& rates, const char* unit = "items/s") {
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-40s %9.3f  (%9.3f - %9.3f) %s\n", name, median(rates), *lo, *hi, unit);
}

void reportRate(const char* name, const std::vector<double>& rates) {
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-40s %9.0f items/s  (%7.0f - %7.0f)  %7.1f MB/s\n", name, median(rates), *lo,
                *hi, median(rates) * kWireBytes / 1e6);
}

void throughput(const std::shared_ptr<Pipe>& published, std::uint16_t port) {
    std::printf("%ld log messages of %zu bytes (%zu on the wire) per round, %d rounds\n", kItems,
                sizeof(StLogMessage), kWireBytes, kRounds);
    std::vector<double> transport, plain, gathered, ratios, gatheredRatios;
    for (int r = 0; r < kRounds; ++r) {
        Transport run(published, port, static_cast<std::uint32_t>(100 + r), kItems);
        const double t = run.rate();
        if (!run.ordered())
            std::printf("  (items arrived out of order!)\n");
        const double p = runPlainAsio(1);
        const double g = runPlainAsio(kGather);
        transport.push_back(t);
        plain.push_back(p);
        gathered.push_back(g);
        ratios.push_back(t / p);
        gatheredRatios.push_back(t / g);
        std::printf("  round %d: transport %.0f, plain asio %.0f, gathered asio %.0f items/s\n", r,
                    t, p, g);
    }
    reportRate("data-pipe transport", transport);
    reportRate("plain asio loop, 1 item per write", plain);
    reportRate("plain asio loop, 32 items per write", gathered);
    report("ratio transport / 1 item per write", ratios, "");
    report("ratio transport / 32 items per write", gatheredRatios, "");
}

void connects(const std::shared_ptr<Pipe>& published, std::uint16_t port) {
    auto crowded = std::make_shared<Pipe>("bench_datapipe_tcp_connect", 0);
    if (!crowded->create(4096, 0, 0, true)) {
        std::printf("could not publish the second pipe\n");
        return;
    }
    StLogMessage m;
    for (int i = 0; i < 4000; ++i)
        crowded->push(m);
    const std::uint32_t crowdedId = dataPipeIdOf(crowded->name());
    std::printf(
        "one busy reader while %d others connect (4096-item copies, backlog 4000), %d "
        "rounds\n",
        kConnectors, kConnectRounds);
    Transport busy(published, port, 99, 1L << 40);
    std::this_thread::sleep_for(200ms);
    std::vector<double> during, after, ratios, spans;
    for (int r = 0; r < kConnectRounds; ++r) {
        std::vector<IdleReader> readers(kConnectors);
        std::atomic<int> opened{0};
        const long before = busy.received();
        const auto start = Clock::now();
        std::vector<std::thread> connectors;
        for (int k = 0; k < kConnectors; ++k)
            connectors.emplace_back([&, k] {
                if (readers[static_cast<std::size_t>(k)].open(
                        port, crowdedId, static_cast<std::uint32_t>(1000 + r * kConnectors + k)))
                    opened.fetch_add(1);
            });
        for (auto& t : connectors)
            t.join();
        const double span = seconds(start);
        const double duringRate = static_cast<double>(busy.received() - before) / span;
        const long quietStart = busy.received();
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        const double afterRate = static_cast<double>(busy.received() - quietStart) / span;
        if (opened.load() != kConnectors)
            std::printf("  (only %d of %d readers opened)\n", opened.load(), kConnectors);
        during.push_back(duringRate);
        after.push_back(afterRate);
        ratios.push_back(afterRate > 0 ? duringRate / afterRate : 0);
        spans.push_back(span * 1000);
        std::printf(
            "  round %d: %d opens in %.1f ms; busy reader %.0f items/s during, %.0f after\n", r,
            opened.load(), span * 1000, duringRate, afterRate);
        readers.clear();
        // The ten leave; their copies go before the next round.
        waitFor([] { return dataPipeServer()->connectionCount() == 1; });
        std::this_thread::sleep_for(100ms);
    }
    reportRate("busy reader while 10 connect", during);
    reportRate("busy reader right after", after);
    report("time of the 10 opens", spans, "ms");
    report("ratio during / after", ratios, "");
    crowded->close();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    setDataPipeServerSettings({.address = "127.0.0.1", .port = 0});
    auto published = std::make_shared<Pipe>("bench_datapipe_tcp", 0);
    if (!published->create(4096, 0, 0, true) || !dataPipeServer()) {
        std::printf("could not publish the pipe or start the server\n");
        return 1;
    }
    const std::uint16_t port = dataPipeServer()->port();
    loadLine("before");
    if (only.empty() || only == "throughput")
        throughput(published, port);
    if (only.empty() || only == "connects")
        connects(published, port);
    loadLine("after");
    published->close();
    return 0;
}
