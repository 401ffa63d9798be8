// The protocol's records and checks, and the client's reading of a server's byte stream.
#include "devlib/net/DataPipeProtocol.h"
#include "devlib/net/DataPipeResponseReader.h"
#include "devlib/net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vesk {
namespace {

using Event = CDataPipeResponseReader::Event;

// The open request is for pipe 10 and client 20, and item requests are checked against it. Each
// bad row differs from a good one in a single field, so the fault reported can have one cause
// only.
TEST(DataPipeProtocol, RequestChecks) {
    const auto open = test::openRequest(10, 20);
    EXPECT_EQ(checkOpenRequest(open), OpenRequestFault::None);
    EXPECT_EQ(checkOpenRequest(test::openRequest(10, 20, 'R')), OpenRequestFault::BadCode);
    EXPECT_EQ(checkOpenRequest(test::openRequest(10, 0)), OpenRequestFault::ZeroClient);
    struct Row {
        StDataItemReq request;
        ItemRequestFault fault;
    };
    // 'R' to 'U' are the valid codes, and the neighbours 'Q' and 'V' test both ends of the range.
    // 0xD2 is 'R' (0x52) with the top bit set, negative where char is signed: it must not pass as
    // 'R' or slip through a range check.
    const Row rows[] = {
        {test::itemRequest('R', 10, 20), ItemRequestFault::None},
        {test::itemRequest('S', 10, 20), ItemRequestFault::None},
        {test::itemRequest('T', 10, 20), ItemRequestFault::None},
        {test::itemRequest('U', 10, 20), ItemRequestFault::None},
        {test::itemRequest('Q', 10, 20), ItemRequestFault::BadCode},
        {test::itemRequest('V', 10, 20), ItemRequestFault::BadCode},
        {test::itemRequest(static_cast<char>(0xD2), 10, 20), ItemRequestFault::BadCode},
        {test::itemRequest('R', 11, 20), ItemRequestFault::ForeignPipe},
        {test::itemRequest('R', 10, 21), ItemRequestFault::ForeignClient},
    };
    for (const auto& row : rows)
        EXPECT_EQ(checkItemRequest(row.request, open), row.fault) << row.request.code;
}

// The open response's item count and pipe count go through this. (A pipe of 70000 items, the
// case on the wire, takes two copies of 300 MB: too much for a test running beside others.)
TEST(DataPipeProtocol, SixteenBitFieldsAreClampedNotCut) {
    EXPECT_EQ(clampToWire16(0), 0);
    EXPECT_EQ(clampToWire16(65535), 65535);
    // The first value that does not fit: cut to sixteen bits it would turn into 0. In the same way
    // 70000 would become 4464.
    EXPECT_EQ(clampToWire16(65536), 65535);
    EXPECT_EQ(clampToWire16(70000), 65535);
}

TEST(DataPipeProtocol, PointerSlotsGoOutAsZero) {
    auto m = test::numberedMessage(1);
    // Set to something other than zero first, so that the check below sees the clearing itself.
    m.props.args = 0x99;
    clearPointerSlots(m);
    EXPECT_EQ(m.props.text, 0u);
    EXPECT_EQ(m.props.args, 0u);
    // A neighbouring field has to keep its value: only the slots are cleared, not the whole
    // header.
    EXPECT_EQ(m.props.dumpID, 1);
}

// What a server sends, built record by record.
class Stream {
public:
    // Appends the record's bytes as they lie in memory, which is also how the tests' sockets send
    // them. Returns the stream itself, so that calls can be chained in sending order.
    template <class R>
    Stream& add(const R& record) {
        const auto* p = reinterpret_cast<const std::byte*>(&record);
        _bytes.insert(_bytes.end(), p, p + sizeof record);
        return *this;
    }
    // Adds the characters without a length or a closing zero. The dataSize of the answer before it
    // has to match, as 5 does for "hello".
    Stream& addBytes(const std::string& text) {
        for (char c : text)
            _bytes.push_back(static_cast<std::byte>(c));
        return *this;
    }
    const std::vector<std::byte>& bytes() const { return _bytes; }

private:
    std::vector<std::byte> _bytes;
};

// Pipe 1 and client 2 are the ids the tests pass to reader.begin, here and in answer(). A test for
// a foreign id changes one of them.
StDataPipeOpenResp opened(std::uint32_t maxDataSize = 16, char result = 'q') {
    StDataPipeOpenResp r;
    r.code = 'Q';
    r.pipeID = 1;
    r.clientID = 2;
    r.result = result;
    r.maxDataSize = maxDataSize;
    return r;
}

StDataItemResp answer(char code, char result, std::uint32_t dataSize = 0) {
    StDataItemResp r;
    r.code = code;
    r.pipeID = 1;
    r.clientID = 2;
    r.result = result;
    r.dataSize = dataSize;
    return r;
}

// Feeds the stream in pieces of `step` bytes; the events in order.
std::vector<Event> readAll(CDataPipeResponseReader& reader, const std::vector<std::byte>& bytes,
                           std::size_t step, std::vector<std::string>* data = nullptr) {
    std::vector<Event> events;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // The last piece may be shorter than `step`.
        const std::size_t end = std::min(bytes.size(), pos + step);
        std::size_t used = 0;
        const Event e = reader.read(bytes.data() + pos, end - pos, used);
        // The reader may stop inside a piece, for instance after a complete record. Moving on by
        // `used` offers it the rest again, so several events can come out of one piece. A read
        // that used nothing and reported no end would keep this loop going forever.
        pos += used;
        if (e == Event::None)
            continue;
        events.push_back(e);
        if (e == Event::Item && data) {
            // Copied out at once, before the next read can change what the reader holds.
            const auto d = reader.itemData();
            data->emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
        }
        // Both end the exchange, so the bytes that follow are not offered to the reader.
        if (e == Event::Fault || e == Event::Refused)
            break;
    }
    return events;
}

TEST(DataPipeResponseReader, AStreamReadsTheSameWhateverPiecesItComesIn) {
    Stream s;
    s.add(opened())
        .add(answer('R', 'q', 5))
        .add(test::numberedMessage(1))
        .addBytes("hello")
        .add(answer('R', 'r'))
        .add(answer('S', 'r'))
        .add(answer('R', 'q'))
        .add(test::numberedMessage(2))
        .add(answer('U', 'q'));
    // One byte at a time splits every field, 7 and 40 put cuts at changing places within the
    // records, and the last step delivers everything in one piece.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{40}, s.bytes().size()}) {
        SCOPED_TRACE(step);
        CDataPipeResponseReader reader(sizeof(StLogMessage), 1024);
        reader.begin(1, 2);
        // One code for each answer in the stream, in the same order; the reader matches answers to
        // requests by position.
        for (char code : {'R', 'R', 'S', 'R', 'U'})
            reader.expect(code);
        std::vector<std::string> data;
        const auto events = readAll(reader, s.bytes(), step, &data);
        // Only 'R' with 'q' brings an item. 'U' with 'q' is a plain answer, and the reader must
        // not wait for a message after it.
        EXPECT_EQ(events, (std::vector<Event>{Event::Opened, Event::Item, Event::Empty,
                                              Event::Answer, Event::Item, Event::Answer}));
        // An item without data still makes an entry, an empty one, so data left over from "hello"
        // would be noticed here.
        EXPECT_EQ(data, (std::vector<std::string>{"hello", ""}));
        // Each answer has used up one expected code, and the open response has used none.
        EXPECT_EQ(reader.outstanding(), 0u);
    }
}

TEST(DataPipeResponseReader, ARefusedOpenEndsTheExchange) {
    Stream s;
    // The answer after the refusal is there to be ignored: the events must end with Refused.
    s.add(opened(0, 'r')).add(answer('R', 'r'));
    CDataPipeResponseReader reader(sizeof(StLogMessage), 1024);
    reader.begin(1, 2);
    EXPECT_EQ(readAll(reader, s.bytes(), 1000), std::vector<Event>{Event::Refused});
    std::size_t used = 0;
    // After a refusal the reader takes nothing more; even a single byte is a fault until it begins
    // anew.
    EXPECT_EQ(reader.read(s.bytes().data(), 1, used), Event::Fault);
}

// `expected` lists the request codes told to the reader beforehand, and `dataLimit` is the most
// data per item it accepts, whatever the server announces.
struct FaultCase {
    const char* name;
    Stream stream;
    std::vector<char> expected;
    std::uint32_t dataLimit;
};

TEST(DataPipeResponseReader, EveryBrokenStreamIsAFault) {
    // Starts from a valid open response and changes one field, so that each case has one thing
    // wrong.
    auto openResp = [](auto change) {
        auto r = opened();
        change(r);
        return r;
    };
    // Two limits are tested apart: an announced 2048 is over the reader's own 1024 and fails at
    // the open, while 17 bytes are within 1024 but over the announced 16 and fail at the answer.
    const std::vector<FaultCase> cases = {
        {"OpenWithAnotherCode", Stream().add(openResp([](auto& r) { r.code = 'R'; })), {}, 1024},
        {"OpenForAnotherClient", Stream().add(openResp([](auto& r) { r.clientID = 3; })), {}, 1024},
        {"OpenWithAnUnknownResult",
         Stream().add(openResp([](auto& r) { r.result = 'x'; })),
         {},
         1024},
        {"MoreDataThanTheReaderTakes", Stream().add(opened(2048)), {}, 1024},
        {"AnswerToNoRequest", Stream().add(opened()).add(answer('R', 'r')), {}, 1024},
        {"AnswerWithAnotherCode", Stream().add(opened()).add(answer('S', 'r')), {'R'}, 1024},
        {"AnswerForAnotherPipe",
         Stream().add(opened()).add([] {
             auto r = answer('R', 'r');
             r.pipeID = 9;
             return r;
         }()),
         {'R'},
         1024},
        {"DataWithoutItem", Stream().add(opened()).add(answer('S', 'r', 3)), {'S'}, 1024},
        {"DataAboveTheAnnouncedSize",
         Stream().add(opened(16)).add(answer('R', 'q', 17)),
         {'R'},
         1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDataPipeResponseReader reader(sizeof(StLogMessage), c.dataLimit);
        reader.begin(1, 2);
        for (char code : c.expected)
            reader.expect(code);
        const auto events = readAll(reader, c.stream.bytes(), 1000);
        ASSERT_FALSE(events.empty());
        // Only the last event is compared, because in the cases with a good open response Opened
        // comes before the fault.
        EXPECT_EQ(events.back(), Event::Fault);
        EXPECT_FALSE(reader.fault().empty());
    }
}

}  // namespace
}  // namespace vesk
