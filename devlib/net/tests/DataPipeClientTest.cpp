// The data-pipe client connection: its close from inside and outside the pool, its reading
// into the local pipe, and what it does when the server goes away or breaks the protocol.
#include "devlib/net/DataPipeClient.h"
#include "devlib/net/DataPipeServer.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using test::DeadlineMs;
using test::PipeCollector;
using test::waitUntil;
using Pipe = CDataPipe<StLogMessage>;
using Client = CDataPipeClientConnection<StLogMessage>;

// The scripted servers copy the pipe id out of each request, so this number needs no pipe behind
// it. The two tests that talk to a real CDataPipeServer replace it with dataPipeIdOf of the
// published name.
constexpr std::uint32_t PipeId = 0x1234;

// A server that plays a script on each connection it accepts, one after another.
class ScriptedServer {
public:
    using Script = std::function<void(tcp::socket&, int index)>;

    // Port 0 lets the system choose a free port, which port() reads back. The acceptor is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns, even if the thread has not reached accept yet.
    explicit ScriptedServer(Script script) : _script(std::move(script)) {
        _acceptor.open(tcp::v4());
        _acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        _acceptor.listen();
        _thread = std::thread([this] { _run(); });
    }
    // The join ends only if the running script does, so a script has to return once a read or
    // write on its socket fails. The order matters: mark stopping and break the current
    // connection, wake the accept, join, and only then close the acceptor the thread was using.
    ~ScriptedServer() {
        const std::uint16_t listening = port();
        boost::system::error_code ec;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            // A shutdown, not a close: it makes the script's blocking read return, while the
            // socket object stays with _run, which destroys it on its own thread.
            if (_current)
                _current->shutdown(tcp::socket::shutdown_both, ec);
        }
        // A blocking accept does not notice a close from another thread: a last client
        // wakes it, and it finds the server stopping.
        boost::asio::io_context io;
        tcp::socket waker(io);
        waker.connect({boost::asio::ip::make_address("127.0.0.1"), listening}, ec);
        _thread.join();
        _acceptor.close(ec);
    }
    std::uint16_t port() const { return _acceptor.local_endpoint().port(); }
    // Raised before the script runs, so a connection counts even if its script returns at once.
    // The waking connection of the destructor is counted too, but by then no test can ask.
    int accepted() const { return _accepted.load(); }

private:
    void _run() {
        // One connection at a time: a second client waits in the listen backlog until the script
        // for the first has returned. A rise in accepted() therefore also shows that the previous
        // script is over.
        for (int index = 0;; ++index) {
            tcp::socket socket(_io);
            boost::system::error_code ec;
            _acceptor.accept(socket, ec);
            if (ec)
                return;
            _accepted.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Checked under the lock that also publishes _current. Either the destructor finds
                // the socket and shuts it down, or this thread sees _stopping and leaves; without
                // the shared lock a script could start unnoticed and hold up the join.
                if (_stopping)
                    return;
                _current = &socket;
            }
            _script(socket, index);
            // Cleared before the socket of this round is destroyed, since the lock guard, declared
            // later, goes first. The destructor so cannot reach a dead socket through the pointer.
            std::lock_guard<std::mutex> lock(_mutex);
            _current = nullptr;
        }
    }

    boost::asio::io_context _io;
    tcp::acceptor _acceptor{_io};
    Script _script;
    std::mutex _mutex;
    // Points to the local socket of _run while its script plays and is null otherwise. Guarded by
    // _mutex, as is _stopping.
    tcp::socket* _current = nullptr;
    bool _stopping = false;
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

// Blocks until exactly sizeof r bytes have come and lays them over the record as they are, so R
// has to be a plain wire record. A stream that ends halfway through a record gives false, just
// like one that ends before it.
template <class R>
bool readRecord(tcp::socket& s, R& r) {
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(&r, sizeof r), ec);
    return !ec;
}

template <class R>
bool writeRecord(tcp::socket& s, const R& r) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(&r, sizeof r), ec);
    return !ec;
}

// Echoes the ids of the request without checking them, so any client is let in. False means that
// the request did not arrive whole or the answer could not be sent; a refusal passed in `result`
// still returns true.
bool answerOpen(tcp::socket& s, char result = 'q') {
    StDataPipeReq req;
    if (!readRecord(s, req))
        return false;
    StDataPipeOpenResp resp;
    resp.code = 'Q';
    resp.pipeID = req.pipeID;
    resp.clientID = req.clientID;
    resp.result = result;
    resp.maxItemsCount = 16;
    return writeRecord(s, resp);
}

// Answers item requests: the numbers in `items` one per 'R', then "empty".
bool serveItems(tcp::socket& s, std::int32_t& next, std::int32_t last, char code = 0) {
    // Nothing but a failed read or write leaves this loop, so the function holds the connection
    // until the client or the server's destructor ends it, and its result is then false.
    for (;;) {
        StDataItemReq req;
        if (!readRecord(s, req))
            return false;
        StDataItemResp resp;
        // Zero stands for "echo the code of the request"; any other value is sent in its place.
        resp.code = code != 0 ? code : req.code;
        resp.pipeID = req.pipeID;
        resp.clientID = req.clientID;
        // Only 'R' can take an item; other codes get 'r' and leave `next` alone. Callers that want
        // a pipe that stays empty pass next = 0 and last = -1, so that the comparison fails from
        // the first request.
        const bool item = req.code == 'R' && next <= last;
        resp.result = item ? 'q' : 'r';
        if (!writeRecord(s, resp))
            return false;
        // The message follows its answer directly, as the client expects after 'R' with 'q'.
        // `next` belongs to the caller and moves on by one per item.
        if (item && !writeRecord(s, test::numberedMessage(next++)))
            return false;
    }
}

// The delays are short so that a reconnect or a poll costs a test milliseconds. The default client
// id is not zero because start refuses zero.
StDataPipeClientSettings settingsFor(std::uint16_t port, std::uint32_t clientId = 5) {
    StDataPipeClientSettings s;
    s.port = port;
    s.pipeId = PipeId;
    s.clientId = clientId;
    s.reconnectDelayMs = 50;
    s.pollDelayMs = 2;
    return s;
}

std::shared_ptr<Pipe> localPipe(std::uint32_t items = 256) {
    auto pipe = std::make_shared<Pipe>();
    pipe->create(items);
    return pipe;
}

TEST(DataPipeClient, StartRefusesAZeroClientIdAndAMissingPipe) {
    auto pipe = localPipe();
    // A port without a server does not by itself make start return null:
    // ClosingCancelsAPendingReconnect gets a link with nobody listening. The null here comes from
    // the argument.
    EXPECT_EQ(Client::start(pipe, settingsFor(1, 0)), nullptr);
    EXPECT_EQ(Client::start(nullptr, settingsFor(1)), nullptr);
    // A refused start must not leave the pipe bound to a link that does not exist.
    EXPECT_FALSE(pipe->isRemoteBound());
}

TEST(DataPipeClient, CloseFromOutsideThePoolWaitsForTheSocketCloseAndAgainDoesNothing) {
    // Declared before the server, so it outlives the thread that sets it. It can be set once only,
    // which fits a test that expects a single connection.
    std::promise<void> gone;
    ScriptedServer server([&](tcp::socket& s, int) {
        answerOpen(s);
        std::int32_t next = 0;
        serveItems(s, next, -1);
        gone.set_value();
    });
    auto pipe = localPipe();
    const auto log = test::capturingLog();
    auto link = Client::start(pipe, settingsFor(server.port()), log);
    ASSERT_TRUE(link);
    EXPECT_TRUE(pipe->isRemoteBound());
    ASSERT_TRUE(waitUntil([&] { return link->isOpened(); }, DeadlineMs));
    // Drops what was logged while connecting, so that the first text taken later is the first one
    // of the close.
    test::takeTexts(*log);
    link->close();
    // Checked without waiting: a close from outside the pool returns only when the socket has been
    // closed.
    EXPECT_FALSE(link->isActive());
    EXPECT_FALSE(link->isOpened());
    const auto texts = test::takeTexts(*log);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "Закрытие соединения c сервером (извне asio-пула)...");
    EXPECT_TRUE(test::anyContains(texts, "Вызвано закрытие сетевого сокета."));
    EXPECT_EQ(texts.back(), "Закрыто соединение c сервером успешно.");
    // The server sees the socket go; no new connection follows.
    EXPECT_EQ(gone.get_future().wait_for(20s), std::future_status::ready);
    // Four times the reconnect delay of 50 ms, enough for an unwanted reconnect to show up in
    // accepted().
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.accepted(), 1);
    link->close();
    EXPECT_TRUE(test::takeTexts(*log).empty());
}

TEST(DataPipeClient, CloseFromAPoolWorkerActsAtOnce) {
    ScriptedServer server([](tcp::socket& s, int) {
        answerOpen(s);
        std::int32_t next = 0;
        serveItems(s, next, -1);
    });
    auto pipe = localPipe();
    const auto log = test::capturingLog();
    auto link = Client::start(pipe, settingsFor(server.port()), log);
    ASSERT_TRUE(waitUntil([&] { return link->isOpened(); }, DeadlineMs));
    test::takeTexts(*log);
    std::promise<bool> closed;
    // Posting to the client's own pool puts the close on a worker thread. Waiting there for other
    // pool work could block the pool itself, so this path has its own opening text in the log,
    // checked below.
    Client::pool()->post([&] {
        link->close();
        // Read on the same worker right after close returns, so a close that merely scheduled the
        // work for later would give false here.
        closed.set_value(!link->isActive());
    });
    auto result = closed.get_future();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    const auto texts = test::takeTexts(*log);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Закрытие соединения c сервером (внутри asio-пула)...");
    EXPECT_EQ(texts.back(), "Закрыто соединение c сервером успешно.");
}

TEST(DataPipeClient, ClosingCancelsAPendingReconnect) {
    // Nobody listens on this port once the server is gone: the client keeps reconnecting.
    std::uint16_t port = 0;
    {
        // Lives just long enough to get a port from the system; its destruction leaves the port
        // without a listener.
        ScriptedServer gone([](tcp::socket&, int) {});
        port = gone.port();
    }
    auto pipe = localPipe();
    auto settings = settingsFor(port);
    // A minute, so that the wait is certain to be pending when close is called and a close that
    // sat it out would break the 30 s limit below.
    settings.reconnectDelayMs = 60000;
    const auto log = test::capturingLog();
    auto link = Client::start(pipe, settings, log);
    // With no listener no connection can open, so this drop is a failed attempt to connect. After
    // it the client is in its reconnect delay.
    ASSERT_TRUE(waitUntil([&] { return link->dropCount() >= 1; }, DeadlineMs));
    const auto start = std::chrono::steady_clock::now();
    link->close();
    // A reconnect wait left standing would hold the close until it gave up on its tasks
    // (which it reports), or for the whole reconnect delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    const auto texts = test::takeTexts(*log);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Закрыто соединение c сервером успешно.");
    EXPECT_FALSE(link->isActive());
    std::weak_ptr<Client> weak = link;
    link.reset();
    // Takes the pipe's binding out of the question, so that the expiry below depends on the
    // connection's own pending work.
    pipe->bindRemoteLink(nullptr);
    // The reconnect wait held the last reference; cancelled, it lets the connection go.
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, DeadlineMs));
}

TEST(DataPipeClient, ALostConnectionIsMadeAgainAndReadingGoesOn) {
    ScriptedServer server([](tcp::socket& s, int index) {
        if (!answerOpen(s))
            return;
        // The second connection goes on from 3 because item 3 was cut off and did not reach the
        // client. Starting at 0 again would put duplicates into the collected numbers.
        std::int32_t next = index == 0 ? 0 : 3;
        if (index == 0) {
            // Three items, then the connection breaks in the middle of the fourth answer.
            for (int i = 0; i < 3; ++i) {
                StDataItemReq req;
                readRecord(s, req);
                StDataItemResp resp;
                resp.code = 'R';
                resp.pipeID = req.pipeID;
                resp.clientID = req.clientID;
                resp.result = 'q';
                writeRecord(s, resp);
                writeRecord(s, test::numberedMessage(next++));
            }
            StDataItemResp partial;
            boost::system::error_code ec;
            // Ten bytes are only the beginning of an answer. The client must throw them away with
            // the connection; kept, they would shift every record of the next one.
            boost::asio::write(s, boost::asio::buffer(&partial, 10), ec);
            // Ended after what was sent (a close with requests unread would reset the
            // connection, and the items in flight could be lost with it).
            s.shutdown(tcp::socket::shutdown_send, ec);
            StDataItemReq rest;
            // Reads the client's remaining requests away until it closes its side, so that nothing
            // is left unread when the socket is destroyed.
            while (readRecord(s, rest)) {
            }
            return;
        }
        serveItems(s, next, 9);
    });
    auto pipe = localPipe();
    PipeCollector collector(pipe);
    auto link = Client::start(pipe, settingsFor(server.port()));
    ASSERT_TRUE(waitUntil([&] { return collector.count() >= 10; }, DeadlineMs));
    // The exact list shows that the break neither lost, repeated nor reordered an item: 0 to 2
    // come from the first connection, 3 to 9 from the next.
    EXPECT_EQ(collector.numbers(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_GE(link->dropCount(), 1u);
    EXPECT_GE(link->openCount(), 2u);
    link->close();
}

// `spoil` gets an answer that is right in every field and breaks it, so that a dropped connection
// can be put down to that one change.
struct BrokenAnswer {
    const char* name;
    std::function<void(StDataItemResp&)> spoil;
};

TEST(DataPipeClient, AnAnswerThatBreaksTheProtocolEndsTheConnectionAndItIsMadeAgain) {
    const std::vector<BrokenAnswer> cases = {
        {"WrongCode", [](StDataItemResp& r) { r.code = 'S'; }},
        {"ForeignClient", [](StDataItemResp& r) { r.clientID += 1; }},
        {"ForeignPipe", [](StDataItemResp& r) { r.pipeID += 1; }},
        {"BadResult", [](StDataItemResp& r) { r.result = 'x'; }},
        {"DataBeyondTheAnnouncedSize", [](StDataItemResp& r) { r.dataSize = 1; }},
        {"DataWithoutAnItem",
         [](StDataItemResp& r) {
             r.result = 'r';
             r.dataSize = 4;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](tcp::socket& s, int) {
            if (!answerOpen(s))
                return;
            StDataItemReq req;
            if (!readRecord(s, req))
                return;
            StDataItemResp resp;
            resp.code = req.code;
            resp.pipeID = req.pipeID;
            resp.clientID = req.clientID;
            resp.result = 'q';
            c.spoil(resp);
            writeRecord(s, resp);
            // The message is sent even after the spoiled answer. A client that overlooked the
            // fault would push it into the local pipe, where the pop below would find it.
            writeRecord(s, test::numberedMessage(0));
            StDataItemReq more;
            // The server keeps the connection up until the client leaves, so the drop has to come
            // from the client. Only then does this script return and the second accept happen.
            while (readRecord(s, more)) {
            }
        });
        auto pipe = localPipe();
        auto link = Client::start(pipe, settingsFor(server.port()));
        EXPECT_TRUE(waitUntil([&] { return server.accepted() >= 2; }, DeadlineMs));
        EXPECT_GE(link->dropCount(), 1u);
        StLogMessage m;
        EXPECT_FALSE(pipe->pop(m));
        link->close();
    }
}

TEST(DataPipeClient, AFullLocalPipeHoldsWhatWasReadAndKeepsTheConnectionAlive) {
    test::useEphemeralProcessServer();
    auto published = std::make_shared<Pipe>(test::uniquePipeName("slow"), 0);
    ASSERT_TRUE(published->create(64, 0, 0, true));
    CDataPipeServer<StLogMessage> server(StTcpServerSettings{.idleTimeoutMs = 400}, false);
    // All 40 go in before the client connects, and a capacity of 64 holds them, so the client
    // meets a ready backlog.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(published->push(test::numberedMessage(i)));
    // Four places against a window of eight requests: more answers can be under way than the local
    // pipe has room for, and the client has to hold the rest.
    auto pipe = localPipe(4);
    auto settings = settingsFor(server.port());
    settings.pipeId = dataPipeIdOf(published->name());
    settings.window = 8;
    // A quarter of the server's idle time-out of 400 ms, so several keep-alives fall into each
    // time-out period.
    settings.keepAliveMs = 100;
    auto link = Client::start(pipe, settings);
    ASSERT_TRUE(waitUntil([&] { return link->itemCount() >= 4; }, DeadlineMs));
    // Nobody takes from the local pipe for three server time-outs: the keep-alive holds.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(link->dropCount(), 0u);
    EXPECT_EQ(server.connectionCount(), 1);
    PipeCollector collector(pipe);
    ASSERT_TRUE(waitUntil([&] { return collector.count() >= 40; }, DeadlineMs));
    std::vector<std::int32_t> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    // All 40 in order: the items that came while the pipe was full were held, not dropped or
    // overtaken.
    EXPECT_EQ(collector.numbers(), expected);
    link->close();
    published->close();
}

TEST(DataPipeClient, AQuietPipeCostsOneRequestAPollAndAnItemOpensTheWindowAgain) {
    std::atomic<int> requests{0};
    std::atomic<std::int32_t> available{0};
    ScriptedServer server([&](tcp::socket& s, int index) {
        // A later connection is ended at once, so every counted request belongs to the first one.
        if (index != 0 || !answerOpen(s))
            return;
        std::int32_t next = 0;
        for (StDataItemReq req; readRecord(s, req);) {
            requests.fetch_add(1);
            StDataItemResp resp;
            resp.code = req.code;
            resp.pipeID = req.pipeID;
            resp.clientID = req.clientID;
            const bool item = next < available.load();
            resp.result = item ? 'q' : 'r';
            if (!writeRecord(s, resp) || (item && !writeRecord(s, test::numberedMessage(next++))))
                return;
        }
    });
    auto pipe = localPipe();
    auto settings = settingsFor(server.port());
    settings.window = 64;
    settings.pollDelayMs = 20;
    auto link = Client::start(pipe, settings);
    // The first window finds the copy empty.
    ASSERT_TRUE(waitUntil([&] { return requests.load() >= 64; }, DeadlineMs));
    const auto start = std::chrono::steady_clock::now();
    // Taken after `start`, as `elapsed` is taken after the last count. The measured time so covers
    // all polls counted, and a slow machine widens the limit along with the count.
    const int before = requests.load();
    std::this_thread::sleep_for(500ms);
    // At least one poll, however late a loaded machine lets it come.
    ASSERT_TRUE(waitUntil([&] { return requests.load() > before; }, DeadlineMs));
    const int polls = requests.load() - before;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A poll waits at least pollDelayMs after the answer to the one before.
    EXPECT_LE(polls, elapsed / 20ms + 2);
    EXPECT_GE(polls, 1);
    PipeCollector collector(pipe);
    // From here the server has items 0 to 99 to give. The test checks that all arrive in order,
    // not how fast.
    available.store(100);
    ASSERT_TRUE(waitUntil([&] { return collector.count() >= 100; }, DeadlineMs));
    std::vector<std::int32_t> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(collector.numbers(), expected);
    link->close();
}

// The ways a pipe lets go of its link.
struct LinkDrop {
    const char* name;
    // Gets the local pipe and the settings of its present link, from which the replacing case
    // derives a second one.
    std::function<void(const std::shared_ptr<Pipe>&, const StDataPipeClientSettings&)> drop;
};

TEST(DataPipeClient, TheValueKeptWithTheLinkIsZeroOnceThePipeDropsTheLink) {
    test::useEphemeralProcessServer();
    auto published = std::make_shared<Pipe>(test::uniquePipeName("remote"), 0);
    ASSERT_TRUE(published->create(64, 0, 0, true));
    CDataPipeServer<StLogMessage> server(StTcpServerSettings{}, false);
    // Keeps the links made by the replacing case until they are closed at the end. Declared before
    // `drops`, whose lambda holds a reference to it.
    std::vector<std::shared_ptr<Client>> replacements;
    const std::vector<LinkDrop> drops = {
        {"Unbound", [](const std::shared_ptr<Pipe>& p, auto&) { p->bindRemoteLink(nullptr); }},
        {"ReplacedByAnotherLink",
         [&](const std::shared_ptr<Pipe>& p, const StDataPipeClientSettings& s) {
             auto other = s;
             // A different client id, so that the new link does not appear at the server under the
             // id of the one it replaces; the second case, for example, goes from 61 to 161.
             other.clientId += 100;
             replacements.push_back(Client::start(p, other));
         }},
        {"OpenedAgain", [](const std::shared_ptr<Pipe>& p, auto&) { p->open(0); }},
    };
    std::int32_t number = 0;
    for (const auto& c : drops) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<Pipe>(test::uniquePipeName("local"), 0);
        ASSERT_TRUE(local->create(64));
        // Client ids 60, 61 and 62: each case is a new reader to the server. The same counter
        // numbers the message that the case sends.
        auto settings = settingsFor(server.port(), static_cast<std::uint32_t>(60 + number));
        settings.pipeId = dataPipeIdOf(published->name());
        auto link = Client::start(local, settings);
        ASSERT_TRUE(link);
        // The link works: an item published over there arrives here.
        ASSERT_TRUE(waitUntil([&] { return link->isOpened(); }, DeadlineMs));
        ASSERT_TRUE(published->push(test::numberedMessage(number)));
        StLogMessage m;
        ASSERT_TRUE(published->pop(m));  // the backlog of the next case's new copy
        ASSERT_TRUE(waitUntil([&] { return local->pop(m); }, DeadlineMs));
        EXPECT_EQ(m.props.dumpID, number);
        // A value other than zero has to be in place, or the zero below would prove nothing.
        local->setRemoteValue(42);
        EXPECT_EQ(local->remoteValue(), 42);
        c.drop(local, settings);
        // Read straight after the drop, with no waiting: the value has to be gone when the call
        // that lets go of the link returns.
        EXPECT_EQ(local->remoteValue(), 0);
        EXPECT_FALSE(link->isActive());
        local->close();
        ++number;
    }
    for (auto& other : replacements)
        other->close();
    published->close();
}

TEST(DataPipeClient, DestroyingThePipeClosesItsLink) {
    ScriptedServer server([](tcp::socket& s, int) {
        answerOpen(s);
        std::int32_t next = 0;
        serveItems(s, next, -1);
    });
    auto pipe = localPipe();
    auto link = Client::start(pipe, settingsFor(server.port()));
    ASSERT_TRUE(waitUntil([&] { return link->isOpened(); }, DeadlineMs));
    // The test still holds `link`, so the connection object lives on. It has to become inactive
    // because its pipe has gone, not through its own destruction.
    pipe.reset();
    // The last reference may go on the network worker, which then closes the link.
    EXPECT_TRUE(waitUntil([&] { return !link->isActive(); }, DeadlineMs));
}

}  // namespace
}  // namespace vesk
