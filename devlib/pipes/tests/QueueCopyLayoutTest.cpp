// The bytes of a queue copy as other processes of the installation read them.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vesk {
namespace {

using test::RawCopy;
using test::uniquePipeName;

// Checks the mapping's name, size and field offsets against literal numbers, so that a moved field
// fails here instead of moving the expectation with it. Where a pipe is involved, it is created
// first and the same name and id are then mapped a second time through RawCopy; what push and pop
// do on the pipe is read back as plain bytes from that second view. The name and stride cases need
// no mapping and only compare calculated values.
const std::string Infix = {0x5F, 0x51, 0x75, 0x65, 0x75, 0x65, static_cast<char>(0xD1),
                           0x6F, 0x70, 0x79, 0x49, 0x44, 0x5F};

TEST(QueueCopyLayout, MappingNameIsPipeNameInfixAndDecimalId) {
    struct Case {
        std::string pipe;
        std::uint32_t id;
        std::string digits;
    };
    // The cases reach the ends of the id's range: 4294967295 must come out unsigned, and an empty
    // pipe name leaves just the infix and the digits.
    const Case cases[] = {
        {"LogPipe", 0, "0"},
        {"ChanID_1234567890_Input1", 7, "7"},
        {"x", 4294967295u, "4294967295"},
        {"", 1000000000u, "1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(queueCopyMappingName(c.pipe, c.id), c.pipe + Infix + c.digits);
    }
    EXPECT_EQ(QueueCopyNameInfix.size(), 13u);
    // Plain char may be signed, in which case the byte reads as -47 and would not equal 0xD1
    // without the cast.
    EXPECT_EQ(static_cast<unsigned char>(QueueCopyNameInfix[6]), 0xD1);
}

TEST(QueueCopyLayout, CellStrideIsHeadPlusRecordRoundedToEight) {
    // The head takes 16 bytes: an int record gives 16 + 4 = 20, rounded up to 24, and 1060 gives
    // 1076, rounded up to 1080. 3120 gives 3136, already a multiple of eight, so nothing is added.
    EXPECT_EQ(queueCellStride(sizeof(StLogMessage)), 4456u);
    EXPECT_EQ(queueCellStride(1060), 1080u);
    EXPECT_EQ(queueCellStride(3120), 3136u);
    EXPECT_EQ(queueCellStride(sizeof(int)), 24u);
}

class LogMessageCopyLayout : public ::testing::Test {
protected:
    static constexpr std::uint32_t Id = 4294967295u;
    static constexpr std::size_t Stride = 4456;
    static constexpr std::size_t Cells = 320;

    // The pipe has to create the mapping before raw can open it; the fatal assertions keep a test
    // body from reading through a view that was not opened.
    void SetUp() override {
        ASSERT_TRUE(pipe.create(3));
        ASSERT_TRUE(raw.open(name, Id));
    }

    // Gives an offset from the start of the mapping, not an address: cell 1 begins at 320 + 4456 =
    // 4776.
    std::size_t cell(std::size_t i) const { return Cells + i * Stride; }

    // Must stay declared before pipe, whose initializer reads it; members are initialized in
    // declaration order.
    std::string name = uniquePipeName("layout");
    CDataPipe<StLogMessage> pipe{name, Id};
    RawCopy raw;
};

TEST_F(LogMessageCopyLayout, NewCopyHeaderAndCells) {
    ASSERT_EQ(raw.size(), 320u + 3 * Stride);
    EXPECT_EQ(raw.get<std::uint32_t>(64), 3u);           // maxItemsCount
    EXPECT_EQ(raw.get<std::uint64_t>(136), 0u);          // readPos
    EXPECT_EQ(raw.get<std::uint64_t>(208), 0u);          // writePos
    EXPECT_EQ(raw.get<std::int32_t>(280), 1);            // state
    EXPECT_EQ(raw.get<std::uint32_t>(284), 0u);          // fixedItemSize
    EXPECT_EQ(raw.get<std::uint32_t>(288), 0u);          // itemCount
    EXPECT_EQ(raw.get<std::uint32_t>(292), 0u);          // fullFlag
    EXPECT_EQ(raw.get<std::uint32_t>(296), 1u);          // emptyFlag
    EXPECT_EQ(raw.get<std::uint32_t>(300), raw.size());  // mappingSize
    EXPECT_EQ(raw.get<std::uint32_t>(304), 0u);          // dataCapacity
    EXPECT_EQ(raw.get<std::uint32_t>(308), 0u);          // dataWritePos
    EXPECT_EQ(raw.get<std::uint32_t>(312), 0u);          // dataUsed
    // Half-open ranges between the fields checked above: the four bytes at 64 end at 68, and the
    // eight bytes at 136 end at 144.
    const std::pair<std::size_t, std::size_t> reserved[] = {
        {0, 64}, {68, 136}, {144, 208}, {216, 280}, {316, 320}};
    for (const auto& [from, to] : reserved) {
        for (std::size_t i = from; i < to; ++i)
            ASSERT_EQ(raw.bytes()[i], 0) << "reserved byte " << i;
    }

    const StLogMessage fresh;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // In a new copy each cell's sequence equals its index, which marks it free for the push at
        // that position.
        EXPECT_EQ(raw.get<std::uint64_t>(cell(i)), i);        // sequence
        EXPECT_EQ(raw.get<std::uint32_t>(cell(i) + 8), 0u);   // dataSize
        EXPECT_EQ(raw.get<std::uint32_t>(cell(i) + 12), 0u);  // dataOffset
        EXPECT_EQ(std::memcmp(raw.bytes() + cell(i) + 16, &fresh, sizeof fresh), 0);
        EXPECT_EQ(raw.get<std::int32_t>(cell(i) + 16), 5);       // type
        EXPECT_EQ(raw.get<std::int32_t>(cell(i) + 16 + 68), 5);  // format
        EXPECT_EQ(raw.bytes()[cell(i) + 16 + 72], 1);            // firstPart
        EXPECT_EQ(raw.bytes()[cell(i) + 16 + 73], 1);            // lastPart
    }
}

TEST_F(LogMessageCopyLayout, PushAndPopMoveTheFormatFields) {
    StLogMessage message;
    message.props.type = LogMesError;
    // The size counts the terminating zero, so four bytes are stored while textView gives back
    // three characters.
    message.props.size = 4;
    std::memcpy(message.text(), "abc", 4);
    ASSERT_TRUE(pipe.push(message));
    EXPECT_EQ(raw.get<std::uint64_t>(208), 1u);
    // Position 0 plus one tells readers that the cell now holds an item.
    EXPECT_EQ(raw.get<std::uint64_t>(cell(0)), 1u);
    EXPECT_EQ(raw.get<std::uint32_t>(288), 1u);
    EXPECT_EQ(raw.get<std::uint32_t>(296), 0u);
    EXPECT_EQ(raw.get<std::int32_t>(cell(0) + 16), LogMesError);
    // The text begins 88 bytes into the record, here at 320 + 16 + 88 = 424 in the mapping.
    EXPECT_STREQ(reinterpret_cast<const char*>(raw.bytes() + cell(0) + 16 + 88), "abc");

    StLogMessage out;
    ASSERT_TRUE(pipe.pop(out));
    EXPECT_EQ(out.textView(), "abc");
    EXPECT_EQ(raw.get<std::uint64_t>(136), 1u);
    EXPECT_EQ(raw.get<std::uint64_t>(cell(0)), 3u);  // free for position 3
    // The count for information is brought up to date when a reader finds the copy empty.
    EXPECT_FALSE(pipe.pop(out));
    EXPECT_EQ(raw.get<std::uint32_t>(288), 0u);
}

// The object's name is the mapping name's bytes, the D1 written as "%D1" so that the name is
// printable ASCII.
TEST_F(LogMessageCopyLayout, SharedMemoryObjectCarriesTheNameBytes) {
    const std::string expected = "/" + name + "_Queue%D1opyID_4294967295";
    // Without O_CREAT the call succeeds only if the object already exists under exactly this name.
    const int fd = ::shm_open(expected.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

TEST(QueueCopyLayout, FixedItemSizeGivesADataAreaBehindTheCells) {
    const std::string name = uniquePipeName("fixed");
    CDataPipe<int> pipe(name, 3);
    ASSERT_TRUE(pipe.create(4, 0, 100));
    RawCopy raw;
    ASSERT_TRUE(raw.open(name, 3));
    // The data capacity passed is 0, so the area comes from 4 items of 100 bytes; the total is 320
    // + 96 + 400 = 816.
    ASSERT_EQ(raw.size(), 320u + 4 * 24 + 400);
    EXPECT_EQ(raw.get<std::uint32_t>(284), 100u);
    EXPECT_EQ(raw.get<std::uint32_t>(304), 400u);
    EXPECT_EQ(pipe.maxDataSize, 100u);

    ASSERT_TRUE(pipe.push(7, "xyz", 3));
    ASSERT_TRUE(pipe.push(8, "uvw", 3));
    EXPECT_EQ(raw.get<std::uint32_t>(320 + 8), 3u);          // dataSize
    EXPECT_EQ(raw.get<std::uint32_t>(320 + 12), 0u);         // dataOffset
    // The second cell starts at 320 + 24, and its data at one fixed size into the area, although
    // the first item stored only 3 bytes.
    EXPECT_EQ(raw.get<std::uint32_t>(320 + 24 + 12), 100u);  // second item's data
    EXPECT_EQ(raw.get<std::int32_t>(320 + 16), 7);
    EXPECT_EQ(raw.get<std::uint32_t>(312), 200u);  // dataUsed: F per item
    // Data offsets count from the end of the cells, 320 + 96 = 416, so the second item's bytes lie
    // at 516.
    EXPECT_EQ(std::memcmp(raw.bytes() + 320 + 4 * 24 + 100, "uvw", 3), 0);
}

}  // namespace
}  // namespace vesk
