// The data-pipe server over real loopback sockets: the open and item exchanges, the reader's
// copy that lives with its connection, and peers that break the protocol.
#include "devlib/net/DataPipeServer.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::itemRequest;
using test::openRequest;
using test::TestClient;
using test::waitUntil;
using Pipe = CDataPipe<StLogMessage>;
using Server = CDataPipeServer<StLogMessage>;

// Runs a real server and raw protocol clients in one process, with one published pipe between
// them. SetUp publishes a 64-item pipe and starts a server on a free port; a test may call
// startServer again with other limits, before it connects its clients. A client sends an open
// request, which claims a copy of the queue under its client ID, then asks for items one request
// at a time. Tests push into _pipe directly and look at the result from both sides: the answers on
// the socket, and the copies, connection count and log lines in the process. TearDown ends the
// server before the pipe, since live connections hold copies of its queue.
class DataPipeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the pipe is created, because publishing a pipe starts the server of the
        // process if there is none yet.
        test::useEphemeralProcessServer();
        _name = test::uniquePipeName("served");
        _pipeId = dataPipeIdOf(_name);
        _pipe = std::make_shared<Pipe>(_name, 0);
        ASSERT_TRUE(_pipe->create(64, 0, 0, true));
        startServer({});
    }
    void TearDown() override {
        _server.reset();
        if (_pipe)
            _pipe->close();
    }

    // Replaces the running server, which drops its clients. The port in the settings is
    // overwritten with 0 so that the system picks a free one; clients must ask _server->port() for
    // it. The fresh log keeps lines of the previous server out of the checks.
    void startServer(StTcpServerSettings settings) {
        _server.reset();
        settings.port = 0;
        _log = test::capturingLog();
        _server = std::make_unique<Server>(settings, _log);
    }

    // Connects and opens the pipe; the open response.
    StDataPipeOpenResp open(TestClient& client, std::uint32_t clientId) {
        // A failed step is recorded by EXPECT and the response keeps its default values, since
        // ASSERT cannot be used in a function that returns a value. Callers therefore check result
        // == 'q' themselves.
        StDataPipeOpenResp resp;
        EXPECT_TRUE(client.connect(_server->port()));
        EXPECT_TRUE(client.send(openRequest(_pipeId, clientId)));
        EXPECT_TRUE(client.receive(resp));
        return resp;
    }

    // One request, one response. Not suitable for 'T' on an opened connection, which the server
    // closes without answering.
    StDataItemResp ask(TestClient& client, char code, std::uint32_t clientId) {
        StDataItemResp resp;
        EXPECT_TRUE(client.send(itemRequest(code, _pipeId, clientId)));
        EXPECT_TRUE(client.receive(resp));
        return resp;
    }

    // Reads one item: the 40-byte answer to 'R' and what follows it.
    bool readItem(TestClient& client, std::uint32_t clientId, StLogMessage& item) {
        // Result 'r' means no item follows, so reading on would wait for bytes that do not come.
        // After 'q' the item record must be taken off the socket, or the next response would be
        // read from the middle of it.
        const auto resp = ask(client, 'R', clientId);
        if (resp.result != 'q')
            return false;
        EXPECT_EQ(resp.dataSize, 0u);
        return client.receive(item);
    }

    // Tests by trying to take the ID, so it changes the pipe for a moment: a client that opens
    // with the same ID during the call can be refused.
    bool copyExists(std::uint32_t id) {
        // A claim succeeds only where no copy of that ID is open; given back at once.
        if (!_pipe->claimQueueCopy(id))
            return true;
        // Without this the probe's own claim would make the next call report a copy.
        _pipe->removeQueueCopy(id);
        return false;
    }

    std::string _name;
    // Derived from the name by dataPipeIdOf; requests carry this number and not the name.
    std::uint32_t _pipeId = 0;
    std::shared_ptr<Pipe> _pipe;
    std::shared_ptr<ALogFile> _log;
    std::unique_ptr<Server> _server;
};

TEST_F(DataPipeServerTest, OpeningGivesTheClientItsOwnCopyUntilItsSocketCloses) {
    TestClient client;
    const auto resp = open(client, 7);
    EXPECT_EQ(resp.code, 'Q');
    EXPECT_EQ(resp.pipeID, _pipeId);
    EXPECT_EQ(resp.clientID, 7u);
    EXPECT_EQ(resp.result, 'q');
    // The capacity given to create in SetUp. The three sizes below are 0 because that pipe carries
    // no extra data.
    EXPECT_EQ(resp.maxItemsCount, 64);
    EXPECT_EQ(resp.dataCapacity, 0u);
    EXPECT_EQ(resp.fixedItemSize, 0u);
    EXPECT_EQ(resp.maxDataSize, 0u);
    // Compared with the live count and not a constant, as other pipes of this process may be
    // published too. The response field has 16 bits, hence the cast.
    EXPECT_EQ(resp.dataPipeCount, static_cast<std::uint16_t>(Pipe::publishedPipeCount()));
    EXPECT_TRUE(copyExists(7));
    client.close();
    // The server learns of the close on its own threads, so the copy and the connection count are
    // polled.
    EXPECT_TRUE(waitUntil([&] { return !copyExists(7); }, test::DeadlineMs));
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 0; }, test::DeadlineMs));
}

TEST_F(DataPipeServerTest, ItemsArriveInOrderWithPointerSlotsZeroAndEmptyIsSaid) {
    TestClient client;
    ASSERT_EQ(open(client, 3).result, 'q');
    auto empty = ask(client, 'R', 3);
    EXPECT_EQ(empty.code, 'R');
    EXPECT_EQ(empty.result, 'r');
    EXPECT_EQ(empty.dataSize, 0u);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(_pipe->push(test::numberedMessage(i)));
    for (int i = 0; i < 5; ++i) {
        StLogMessage item;
        ASSERT_TRUE(readItem(client, 3, item));
        EXPECT_EQ(item.props.dumpID, i);
        EXPECT_EQ(item.textView(), "message " + std::to_string(i));
        // These two fields are pointer slots, meaningless in another process, so they must arrive
        // as 0. The text itself still arrives, as the textView check shows.
        EXPECT_EQ(item.props.text, 0u);
        EXPECT_EQ(item.props.args, 0u);
    }
    EXPECT_EQ(ask(client, 'R', 3).result, 'r');
}

TEST_F(DataPipeServerTest, NothingAndReleaseRequests) {
    TestClient client;
    ASSERT_EQ(open(client, 9).result, 'q');
    ASSERT_TRUE(_pipe->push(test::numberedMessage(1)));
    // An item is waiting at this point, yet 'S' is answered 'r': it fetches nothing.
    EXPECT_EQ(ask(client, 'S', 9).result, 'r');
    const auto released = ask(client, 'U', 9);
    EXPECT_EQ(released.code, 'U');
    EXPECT_EQ(released.result, 'q');
    // No polling here: the copy must be gone by the time the answer to 'U' arrives. The connection
    // itself stays open and its later reads get 'r'.
    EXPECT_FALSE(copyExists(9));
    EXPECT_EQ(ask(client, 'R', 9).result, 'r');
    // After the release the ID is free for another reader, whose items this one never gets.
    TestClient other;
    ASSERT_EQ(open(other, 9).result, 'q');
    EXPECT_EQ(ask(client, 'R', 9).result, 'r');
    StLogMessage item;
    // The message was pushed before this reader opened and was not read by the first one. The new
    // copy still starts with it.
    EXPECT_TRUE(readItem(other, 9, item));
}

TEST_F(DataPipeServerTest, EndRequestClosesAnOpenedConnectionWithoutAnswer) {
    TestClient client;
    ASSERT_EQ(open(client, 4).result, 'q');
    // On an opened connection 'T' gets no response, so the request is sent directly and not
    // through ask.
    ASSERT_TRUE(client.send(itemRequest('T', _pipeId, 4)));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(waitUntil([&] { return !copyExists(4); }, test::DeadlineMs));
}

TEST_F(DataPipeServerTest, AnUnpublishedPipeIsRefusedAndTheConnectionStays) {
    TestClient client;
    ASSERT_TRUE(client.connect(_server->port()));
    // An ID next to the served one, under which no pipe is expected. The refusal reports zeros,
    // including the pipe count, although a pipe is published.
    ASSERT_TRUE(client.send(openRequest(_pipeId + 1, 5)));
    StDataPipeOpenResp resp;
    ASSERT_TRUE(client.receive(resp));
    EXPECT_EQ(resp.result, 'r');
    EXPECT_EQ(resp.dataPipeCount, 0);
    EXPECT_EQ(resp.maxItemsCount, 0);
    EXPECT_EQ(resp.maxDataSize, 0u);
    // After a refused open all four item codes are answered 'r' with the code echoed. That
    // includes 'T', which would end an opened connection without an answer.
    for (char code : {'R', 'S', 'T', 'U'}) {
        StDataItemResp item;
        ASSERT_TRUE(client.send(itemRequest(code, _pipeId + 1, 5)));
        ASSERT_TRUE(client.receive(item)) << code;
        EXPECT_EQ(item.code, code);
        EXPECT_EQ(item.result, 'r');
    }
    EXPECT_TRUE(test::anyContains(test::takeTexts(*_log), "не был создан."));
}

TEST_F(DataPipeServerTest, ACopyIdInUseIsRefusedAndItsOwnerKeepsReading) {
    TestClient first;
    ASSERT_EQ(open(first, 11).result, 'q');
    TestClient second;
    const auto refused = open(second, 11);
    EXPECT_EQ(refused.result, 'r');
    EXPECT_EQ(refused.maxItemsCount, 0);
    // The refused reader neither reads nor releases the owner's copy, not even by leaving.
    ASSERT_TRUE(_pipe->push(test::numberedMessage(5)));
    EXPECT_EQ(ask(second, 'R', 11).result, 'r');
    EXPECT_EQ(ask(second, 'U', 11).result, 'r');
    second.close();
    // The server has seen it leave.
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 1; }, test::DeadlineMs));
    StLogMessage item;
    ASSERT_TRUE(readItem(first, 11, item));
    EXPECT_EQ(item.props.dumpID, 5);
    // A copy held by a reader of this process is refused as well.
    ASSERT_TRUE(_pipe->claimQueueCopy(12));
    TestClient third;
    EXPECT_EQ(open(third, 12).result, 'r');
}

TEST_F(DataPipeServerTest, ItemsWithDataTravelWithTheirBytes) {
    // The fixture's pipe has no room for data, so this test publishes its own and opens it by
    // hand, as the open helper uses _pipeId.
    auto pipe = std::make_shared<Pipe>(test::uniquePipeName("data"), 0);
    ASSERT_TRUE(pipe->create(8, 0, 100, true));  // fixed item size: 100 data bytes each
    TestClient client;
    ASSERT_TRUE(client.connect(_server->port()));
    ASSERT_TRUE(client.send(openRequest(dataPipeIdOf(pipe->name()), 2)));
    StDataPipeOpenResp open;
    ASSERT_TRUE(client.receive(open));
    EXPECT_EQ(open.maxDataSize, 100u);
    EXPECT_EQ(open.fixedItemSize, 100u);
    const std::string data = "payload bytes";
    ASSERT_TRUE(
        pipe->push(test::numberedMessage(8), data.data(), static_cast<std::uint32_t>(data.size())));
    ASSERT_TRUE(client.send(itemRequest('R', dataPipeIdOf(pipe->name()), 2)));
    StDataItemResp resp;
    ASSERT_TRUE(client.receive(resp));
    ASSERT_EQ(resp.result, 'q');
    // The size is that of the bytes pushed, 13 here, and not the fixed 100. On the wire the
    // response comes first, then the item record, then exactly dataSize bytes.
    ASSERT_EQ(resp.dataSize, data.size());
    StLogMessage item;
    ASSERT_TRUE(client.receive(item));
    std::string received(data.size(), '\0');
    ASSERT_TRUE(client.read(received.data(), received.size()));
    EXPECT_EQ(item.props.dumpID, 8);
    EXPECT_EQ(received, data);
    client.close();
    // The connection's copy belongs to this pipe, so the server must be done with it before the
    // pipe is closed.
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 0; }, test::DeadlineMs));
    pipe->close();
}

TEST_F(DataPipeServerTest, LogLinesNameBothEndsOfANewClient) {
    TestClient client;
    ASSERT_EQ(open(client, 21).result, 'q');
    const std::string port = std::to_string(_server->port());
    const auto texts = test::takeTexts(*_log);
    // The text stops before the remote port, which the system chooses for the client.
    EXPECT_TRUE(test::anyContains(texts, "Подключён новый клиент (локальный узел: 127.0.0.1:" +
                                             port + ", удалённый узел: 127.0.0.1:"));
    EXPECT_TRUE(test::anyContains(
        texts, "Ожидание подключения нового клиента к серверному порту " + port + "..."));
    // The captured text of this line still has its %1 placeholder, so the copy's ID cannot be
    // checked here.
    EXPECT_TRUE(test::anyContains(texts, "Создана новая копия очереди ID %1 успешно."));
}

TEST_F(DataPipeServerTest, DestroyingTheServerEndsItsClientsWithoutErrorsLogged) {
    TestClient a;
    TestClient b;
    ASSERT_EQ(open(a, 31).result, 'q');
    ASSERT_EQ(open(b, 32).result, 'q');
    // Throws away the lines logged so far, so that the checks below see what the shutdown writes.
    test::takeTexts(*_log);
    auto log = _log;
    _server.reset();
    EXPECT_TRUE(a.closedByServer());
    EXPECT_TRUE(b.closedByServer());
    // Checked without polling: the copies must have been given back by the time the server's
    // destructor returns.
    EXPECT_FALSE(copyExists(31));
    EXPECT_FALSE(copyExists(32));
    const auto texts = test::takeTexts(*log);
    EXPECT_FALSE(test::anyContains(texts, "Ошибка сокета"));
    EXPECT_TRUE(test::anyContains(texts, "Завершён объект TCP-сервера успешно"));
}

TEST_F(DataPipeServerTest, ClientsAboveTheCapAreClosedAtOnce) {
    startServer({.maxConnections = 2});
    TestClient a;
    TestClient b;
    ASSERT_EQ(open(a, 41).result, 'q');
    ASSERT_EQ(open(b, 42).result, 'q');
    TestClient c;
    // The connect succeeds even with both slots taken; the refusal shows as an immediate close,
    // with no response.
    ASSERT_TRUE(c.connect(_server->port()));
    EXPECT_TRUE(c.closedByServer());
    a.close();
    // The slot is free once the server has noticed that the first client left. Connecting earlier
    // could hit the cap again.
    ASSERT_TRUE(waitUntil([&] { return _server->connectionCount() == 1; }, test::DeadlineMs));
    TestClient d;
    EXPECT_EQ(open(d, 43).result, 'q');
}

TEST_F(DataPipeServerTest, AListenFailureNamesTheStep) {
    StTcpServerSettings taken;
    taken.port = _server->port();
    // Address reuse lets a bind succeed where a listener is; the listen then fails.
    try {
        Server second(taken, test::capturingLog());
        FAIL() << "a second server listened on a taken port";
    } catch (const std::system_error& e) {
        const std::string what = e.what();
        // Either step may be the one that fails, depending on how the platform treats address
        // reuse. rfind with position 0 tests for a prefix.
        EXPECT_TRUE(what.rfind("bind", 0) == 0 || what.rfind("listen", 0) == 0) << what;
    }
    StTcpServerSettings bad;
    bad.address = "not an address";
    EXPECT_THROW(Server(bad, test::capturingLog()), std::system_error);
}

TEST(DataPipeServerLog, ServersLogUnderTheirNames) {
    // An empty name falls back to the class's default log name. The server below shows that a
    // disabled log still exists and has its name.
    CAsioTCPServer<CDataPipeServerConnection<StLogMessage>> plain(StTcpServerSettings{}, "", false);
    ASSERT_TRUE(plain.logFile());
    EXPECT_EQ(plain.logFile()->name(), "AsioTCPServer");
    Server server(StTcpServerSettings{}, false);
    EXPECT_EQ(server.logFile()->name(), "DataPipeServer");
    EXPECT_FALSE(server.logFile()->isEnabled());
}

TEST(DataPipeServerProcess, TheFirstPublicationStartsTheOneServerOfTheProcess) {
    test::useEphemeralProcessServer();
    auto first = std::make_shared<Pipe>(test::uniquePipeName("first"), 0);
    auto second = std::make_shared<Pipe>(test::uniquePipeName("second"), 0);
    ASSERT_TRUE(first->create(8, 0, 0, true));
    const auto server = dataPipeServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(second->create(8, 0, 0, true));
    // The same pointer as before: a second publication joins the running server and does not start
    // another.
    EXPECT_EQ(dataPipeServer(), server);
    // It serves what was published, on the loopback address.
    TestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    ASSERT_TRUE(client.send(openRequest(dataPipeIdOf(second->name()), 3)));
    StDataPipeOpenResp resp;
    ASSERT_TRUE(client.receive(resp));
    EXPECT_EQ(resp.result, 'q');
    EXPECT_EQ(resp.dataPipeCount, static_cast<std::uint16_t>(Pipe::publishedPipeCount()));
    client.close();
    first->close();
    second->close();
}

// ---- hostile peers: each case ends its own connection only ----

struct HostileCase {
    // Shown in failure traces, but also compared in the test: "ZeroClient" is told apart by this
    // name, so renaming it there or here changes what the test expects.
    const char* name;
    std::vector<std::uint8_t> bytes;  // sent, then the socket is left open
    const char* logged;               // a part of the line the server writes
};

// Copies the first keep bytes of a record as they lie in memory, the whole of it by default. keep
// must not exceed sizeof(R); a smaller value gives a truncated request, such as the 20-byte open
// below.
template <class R>
std::vector<std::uint8_t> bytesOf(const R& record, std::size_t keep = sizeof(R)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + keep};
}

// Joins the parts in argument order: the fold over the comma operator inserts them from left to
// right.
template <class... Parts>
std::vector<std::uint8_t> concat(const Parts&... parts) {
    std::vector<std::uint8_t> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

// Codes are ASCII: 'Q' is 81 and 'U' is 85, so 'X' (88), 'V' (86) and the 0xEE filler (238) are
// out of range, while 'Q' is accepted as an opening but not in the item phase. Cases built with
// concat start with a valid open, so the server first answers that and fails on what follows. The
// last three send too little and are ended by the time-out.
std::vector<HostileCase> hostileCases(std::uint32_t pipeId) {
    const auto open = bytesOf(openRequest(pipeId, 77));
    const auto read = bytesOf(itemRequest('R', pipeId, 77));
    std::vector<std::uint8_t> garbage(200, 0xEE);
    return {
        {"WrongOpenCode", bytesOf(openRequest(pipeId, 77, 'X')), "(должен быть 81)"},
        {"OpenInTheItemPhase", concat(open, bytesOf(itemRequest('Q', pipeId, 77))),
         "(допустимый диапазон 81 - 85"},
        {"WrongItemCode", concat(open, bytesOf(itemRequest('V', pipeId, 77))),
         "(допустимый диапазон 81 - 85"},
        {"ZeroClient", bytesOf(openRequest(pipeId, 0)), "_dataPipeReq.clientID == 0"},
        {"ForeignPipe", concat(open, bytesOf(itemRequest('R', pipeId + 1, 77))),
         "вместо текущего пайпа данных"},
        {"ForeignClient", concat(open, bytesOf(itemRequest('R', pipeId, 78))),
         "вместо текущего клиента"},
        {"OversizedOpenThenGarbage", concat(open, garbage), "(допустимый диапазон 81 - 85"},
        {"TruncatedOpenThenSilence", bytesOf(openRequest(pipeId, 77), 20), "не закончил обмен"},
        {"TruncatedItemThenSilence",
         concat(open, std::vector<std::uint8_t>(read.begin(), read.begin() + 9)),
         "не закончил обмен"},
        {"NothingAtAll", {}, "не закончил обмен"},
    };
}

// A reader on a thread of its own that asks for items every few milliseconds, as a live
// remote reader does, and keeps what it gets.
class PollingReader {
public:
    // Opens the pipe on the calling thread, so ok() is meaningful as soon as the constructor
    // returns. Afterwards the socket is used by the polling thread alone. If the open failed, the
    // thread still starts but its loop ends at once, which keeps the join in the destructor valid.
    PollingReader(std::uint16_t port, std::uint32_t pipeId, std::uint32_t clientId)
        : _pipeId(pipeId), _clientId(clientId) {
        _ok = _client.connect(port) && _client.send(openRequest(pipeId, clientId));
        StDataPipeOpenResp resp;
        _ok = _ok && _client.receive(resp) && resp.result == 'q';
        _thread = std::thread([this] { _run(); });
    }
    ~PollingReader() {
        // The flag is looked at between exchanges, so the join can wait for one that is in
        // progress.
        _stop.store(true);
        _thread.join();
    }
    bool ok() const { return _ok.load(); }
    // Returns a copy made under the lock, as the polling thread may be appending.
    std::vector<std::int32_t> items() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _items;
    }

private:
    void _run() {
        while (_ok.load() && !_stop.load()) {
            StDataItemResp resp;
            if (!_client.send(itemRequest('R', _pipeId, _clientId)) || !_client.receive(resp)) {
                // A failed exchange clears _ok for good. This is how a test finds out that the
                // server dropped a reader it should have kept.
                _ok.store(false);
                return;
            }
            if (resp.result == 'q') {
                StLogMessage item;
                if (!_client.receive(item)) {
                    _ok.store(false);
                    return;
                }
                std::lock_guard<std::mutex> lock(_mutex);
                _items.push_back(item.props.dumpID);
            } else {
                // Pauses when the queue was empty; after an item it asks again at once. Five
                // milliseconds is far below the time-outs of 300 and 400 ms used with this class,
                // so the reader does not count as idle.
                std::this_thread::sleep_for(5ms);
            }
        }
    }

    TestClient _client;
    const std::uint32_t _pipeId;
    const std::uint32_t _clientId;
    std::atomic<bool> _ok{false};
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<std::int32_t> _items;
    std::thread _thread;
};

TEST_F(DataPipeServerTest, HostilePeersEndOnlyTheirOwnConnection) {
    // Short, because the cases that go silent last until this time-out. It is also below the
    // default handshake time, so a client that sends nothing is logged as an unfinished exchange.
    startServer({.idleTimeoutMs = 300});
    PollingReader good(_server->port(), _pipeId, 1);
    ASSERT_TRUE(good.ok());
    std::vector<std::int32_t> pushed;
    for (const auto& c : hostileCases(_pipeId)) {
        SCOPED_TRACE(c.name);
        test::takeTexts(*_log);
        TestClient hostile;
        ASSERT_TRUE(hostile.connect(_server->port()));
        if (!c.bytes.empty()) {
            ASSERT_TRUE(hostile.write(c.bytes.data(), c.bytes.size()));
        }
        // Whatever it was answered first (the open response), the server then closes it.
        std::vector<char> sink(sizeof(StDataPipeOpenResp));
        // True for the cases whose opening is complete and valid, which are answered before they
        // fail. The size is tested first because the last case has no bytes to index. The client
        // ID is not inspected, so the zero ID is excluded by name.
        const bool opened = c.bytes.size() >= sizeof(StDataPipeReq) && c.bytes[0] == 'Q' &&
                            std::string(c.name) != "ZeroClient";
        if (opened) {
            ASSERT_TRUE(hostile.read(sink.data(), sink.size()));
        }
        EXPECT_TRUE(hostile.closedByServer());
        // All cases open as client 77. If the copy were still there, the next open would be
        // refused, and a refused connection gets 'r' to its item requests instead of being closed.
        EXPECT_TRUE(waitUntil([&] { return !copyExists(77); }, test::DeadlineMs));
        EXPECT_TRUE(waitUntil([&] { return test::anyContains(test::takeTexts(*_log), c.logged); },
                              test::DeadlineMs));
        // Numbers the items 0, 1, 2 and so on, one per case, so that after ten cases the good
        // reader must hold 0 to 9.
        const auto n = static_cast<std::int32_t>(pushed.size());
        ASSERT_TRUE(_pipe->push(test::numberedMessage(n)));
        pushed.push_back(n);
    }
    // The good reader was served all along, every item once and in order.
    EXPECT_TRUE(waitUntil([&] { return good.items().size() == pushed.size(); }, test::DeadlineMs));
    EXPECT_EQ(good.items(), pushed);
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(_server->connectionCount(), 1);
}

TEST_F(DataPipeServerTest, ASlowDripIsCutOffAtTheTimeOutWhileOthersAreServed) {
    // The limit covers the whole request and is not restarted by each byte: at 50 ms a byte, about
    // eight bytes fit into 400 ms.
    startServer({.idleTimeoutMs = 400});
    PollingReader good(_server->port(), _pipeId, 1);
    ASSERT_TRUE(good.ok());
    TestClient drip;
    ASSERT_TRUE(drip.connect(_server->port()));
    const auto open = bytesOf(openRequest(_pipeId, 66));
    // One byte every 50 ms: each arrives well within the time-out, the request never does.
    std::size_t sent = 0;
    for (; sent < open.size(); ++sent) {
        if (!drip.write(&open[sent], 1))
            break;
        if (_server->connectionCount() == 1)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 1; }, test::DeadlineMs));
    EXPECT_LT(sent, open.size());
    // The open request was not completed, so no copy may have been set up for it.
    EXPECT_FALSE(copyExists(66));
    ASSERT_TRUE(_pipe->push(test::numberedMessage(0)));
    EXPECT_TRUE(
        waitUntil([&] { return good.items() == std::vector<std::int32_t>{0}; }, test::DeadlineMs));
    EXPECT_TRUE(good.ok());
}

// The server's worker busy with other work for three time-outs: the client waits for the
// server, not the other way round, so its open is answered rather than cut off.
TEST_F(DataPipeServerTest, AnOpenTheServerIsSlowToSetUpIsAnsweredNotCutOff) {
    startServer({.idleTimeoutMs = 300});
    auto pipe = std::make_shared<Pipe>(test::uniquePipeName("slow"), 0);
    ASSERT_TRUE(pipe->create(64, 0, 0, true));
    const auto worker = CAsioPoolUser<CServerWork, 1, 4>::pool();
    ASSERT_TRUE(worker);
    std::atomic<bool> busy{true};
    // Occupies the worker for 900 ms, three times the 300 ms time-out, before the client's open
    // request reaches it.
    worker->post([&busy] {
        std::this_thread::sleep_for(900ms);
        busy = false;
    });
    TestClient client;
    ASSERT_TRUE(client.connect(_server->port(), 4096));
    ASSERT_TRUE(client.send(openRequest(dataPipeIdOf(pipe->name()), 8)));
    StDataPipeOpenResp resp;
    EXPECT_TRUE(client.receive(resp));
    // The job clears the flag at its end, so false shows that the answer came after the worker was
    // free, well past the time-out.
    EXPECT_FALSE(busy.load());
    client.close();
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 0; }, test::DeadlineMs));
    pipe->close();
}

TEST_F(DataPipeServerTest, AReaderThatStopsTakingAnswersIsCutOff) {
    startServer({.idleTimeoutMs = 500});
    auto pipe = std::make_shared<Pipe>(test::uniquePipeName("unread"), 0);
    // Room for 4096 items, so the 3000 pushes below all succeed although nobody reads.
    ASSERT_TRUE(pipe->create(4096, 0, 0, true));
    TestClient client;
    ASSERT_TRUE(client.connect(_server->port(), 4096));
    const std::uint32_t id = dataPipeIdOf(pipe->name());
    ASSERT_TRUE(client.send(openRequest(id, 5)));
    StDataPipeOpenResp resp;
    ASSERT_TRUE(client.receive(resp));
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(pipe->push(test::numberedMessage(i)));
    // Asks for everything and reads nothing: the server's sending stalls, then ends.
    std::vector<StDataItemReq> asks(3000, itemRequest('R', id, 5));
    // On its own thread because the write can block: with its answers unread the server stops
    // taking requests and the socket buffers fill. The main thread stays free to watch the
    // connection count.
    std::thread asker([&] { client.write(asks.data(), asks.size() * sizeof asks[0]); });
    EXPECT_TRUE(waitUntil([&] { return _server->connectionCount() == 0; }, test::DeadlineMs));
    client.close();
    // The thread uses client and asks by reference, so it must end before they do.
    asker.join();
    pipe->close();
}

}  // namespace
}  // namespace vesk
