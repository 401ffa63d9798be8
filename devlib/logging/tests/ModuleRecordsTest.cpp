// Module request and response records: fresh contents, pipe names and what a peer's record
// must hold to be read at all.
#include "devlib/logging/ModuleRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vesk {
namespace {

// Copies the record as raw memory, so T must be trivially copyable. Comparing bytes and not fields
// also covers the places between the named fields.
template <class T>
std::vector<std::uint8_t> bytesOf(const T& record) {
    std::vector<std::uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Pins the flag to byte 1057 as well as its value: a field that moves or gains a non-zero default
// fails here.
TEST(ModuleRecords, FreshRequestIsZeroButItsClientFlag) {
    const auto bytes = bytesOf(StModuleChanReq{});
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i == 1057 ? 1 : 0) << "byte " << i;
}

TEST(ModuleRecords, FreshResponseIsZeroButItsConstructedByte) {
    const auto bytes = bytesOf(StModuleChanResp{});
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i == 1061 ? 1 : 0) << "byte " << i;
}

// The response is put together from byte offsets and not through the struct, so the test holds the
// layout itself fixed. Changing the order or size of a field breaks it even if the code still
// compiles.
TEST(ModuleRecords, ResponseFieldsAreReadFromTheirPlaces) {
    std::vector<std::uint8_t> bytes(sizeof(StModuleChanResp), 0);
    // Copies the number in the machine's own byte order, as a record in memory holds it.
    const auto put32 = [&](std::size_t at, std::int32_t v) { std::memcpy(&bytes[at], &v, 4); };
    put32(0, 1);        // result
    put32(4, 2);        // code: OPEN_CHAN
    put32(16, -5);      // channel id
    put32(20, 77);      // value
    put32(1056, 1028);  // data size, the largest allowed
    bytes[1060] = 3;    // unsolicited (any non-zero byte)
    bytes[1065] = 1;    // running
    bytes[1066] = 0;    // terminate
    const auto answer = readModuleResponse(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, MODULE_REQ_OPEN_CHAN);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->channelID, -5);
    EXPECT_EQ(answer->value, 77);
    EXPECT_TRUE(answer->unsolicited);
    EXPECT_TRUE(answer->running);
    EXPECT_FALSE(answer->terminateModule);
}

// A result other than 1 still gives a readable answer, only with ok false. A refusal by the module
// is thus kept apart from a record that cannot be read.
TEST(ModuleRecords, OnlyResultOneIsSuccess) {
    for (std::int32_t result : {0, 2, -1, 1}) {
        StModuleChanResp record;
        record.code = CHAN_REQ_START;
        record.result = result;
        const auto answer = readModuleResponse(record);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ok, result == 1) << result;
    }
}

// One row for either direction: the code and data size put into a record, and whether reading it
// must succeed.
struct BadField {
    std::int32_t code;
    std::int32_t dataSize;
    bool accepted;
};

// The rows stand on both sides of each limit: codes 0 and 24 pass while -1 and 25 fail, and size
// 1028 passes while -1 and 1029 fail. One bad field refuses the whole record.
TEST(ModuleRecords, ResponseCodeAndDataSizeMustBeInRange) {
    const BadField cases[] = {
        {0, 0, true},   {24, 0, true},    {4, 1028, true}, {25, 0, false},
        {-1, 0, false}, {4, 1029, false}, {4, -1, false},  {1000000, 5, false},
    };
    for (const auto& c : cases) {
        StModuleChanResp record;
        record.code = c.code;
        record.dataSize = c.dataSize;
        EXPECT_EQ(readModuleResponse(record).has_value(), c.accepted)
            << "code " << c.code << " size " << c.dataSize;
    }
}

TEST(ModuleRecords, ShortResponseBytesAreRefused) {
    // One byte short and all zero. Code 0 with size 0 is accepted in a full record, so only the
    // length can be the reason for refusal.
    const std::vector<std::uint8_t> bytes(sizeof(StModuleChanResp) - 1, 0);
    EXPECT_FALSE(readModuleResponse(bytes));
}

// Requests have the same upper code limit as responses but a smaller data limit: 1024 passes and
// 1025 fails, where a response may hold 1028.
TEST(ModuleRecords, RequestCodeAndDataSizeMustBeInRange) {
    const BadField cases[] = {
        {1, 1024, true}, {1, 1025, false}, {1, -3, false}, {25, 0, false}, {12, 0, true},
    };
    for (const auto& c : cases) {
        StModuleChanReq record;
        record.code = c.code;
        record.dataSize = c.dataSize;
        EXPECT_EQ(readModuleRequest(record).has_value(), c.accepted)
            << "code " << c.code << " size " << c.dataSize;
    }
}

TEST(ModuleRecords, RequestDataViewsOnlyTheBytesItClaims) {
    StModuleChanReq record;
    record.code = MODULE_REQ_CREATE;
    std::memcpy(record.data, "Config\nVeskDevLib", 17);
    // 17 bytes were copied in but only 6 are claimed, so the view must end before the line feed.
    record.dataSize = 6;
    const auto request = readModuleRequest(record);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::string(request->data.begin(), request->data.end()), "Config");
}

// Shows that a push and a pop carry only the used part of data. The pipe has two cells: the first
// is filled with 1024 bytes of x, the second is used once, and the small request then lands on the
// old x bytes.
TEST(ModuleRecords, RequestTravelsByItsFieldsAndUsedData) {
    CDataPipe<StModuleChanReq> pipe;
    ASSERT_TRUE(pipe.create(2));
    StModuleChanReq full;
    std::memset(full.data, 'x', sizeof full.data);
    full.dataSize = 1024;
    StModuleChanReq taken;
    ASSERT_TRUE(pipe.push(full));
    ASSERT_TRUE(pipe.pop(taken));
    ASSERT_TRUE(pipe.push(StModuleChanReq{}));
    ASSERT_TRUE(pipe.pop(taken));

    StModuleChanReq small;
    small.code = CHAN_REQ_NOTIFY1;
    small.clientID = 5;
    small.channelID = 6;
    std::memcpy(small.data, "ab", 2);
    small.dataSize = 2;
    small.moduleStarted = 1;
    ASSERT_TRUE(pipe.push(small));  // into the first cell again
    // Marks the reader's record so that the last check can tell the cases apart: z means the byte
    // was left alone, x that old cell contents came through, and 0 that the whole data array was
    // copied.
    std::memset(taken.data, 'z', sizeof taken.data);
    ASSERT_TRUE(pipe.pop(taken));
    const auto request = readModuleRequest(taken);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, CHAN_REQ_NOTIFY1);
    EXPECT_EQ(request->clientID, 5);
    EXPECT_EQ(request->channelID, 6);
    EXPECT_EQ(std::string(request->data.begin(), request->data.end()), "ab");
    EXPECT_TRUE(request->moduleStarted);
    // Never set in this test: it is the fresh record's own default, and it has to survive the
    // trip.
    EXPECT_TRUE(request->clientFlag);
    EXPECT_EQ(taken.data[2], 'z');  // beyond dataSize the reader's record keeps its own bytes
}

// Both kinds of slash become underscores while the colon of a drive stays, and a negative id keeps
// its minus sign. Without a module name the result is empty, not a name made from the folder
// alone.
TEST(ModuleRecords, PipeNames) {
    EXPECT_EQ(channelPipeName(77, EChannelPipe::Input1), "ChanID_77_Input1");
    EXPECT_EQ(channelPipeName(77, EChannelPipe::Input2), "ChanID_77_Input2");
    EXPECT_EQ(channelPipeName(77, EChannelPipe::Output1), "ChanID_77_Output1");
    EXPECT_EQ(channelPipeName(-8, EChannelPipe::Output2), "ChanID_-8_Output2");
    EXPECT_EQ(moduleRequestPipeName("/opt/vesk/", "VeskLogServer"),
              "_opt_vesk_VeskLogServerReqPipe");
    EXPECT_EQ(moduleRequestPipeName("C:\\Vesk\\bin/", "VeskLogServer"),
              "C:_Vesk_bin_VeskLogServerReqPipe");
    EXPECT_EQ(moduleResponsePipeName("/opt/vesk/", "VeskLogServer", 1234567890),
              "_opt_vesk_VeskLogServerRespPipe1234567890");
    EXPECT_EQ(moduleRequestPipeName("/opt/vesk/", ""), "");
    EXPECT_EQ(moduleResponsePipeName("/opt/vesk/", "", 5), "");
}

}  // namespace
}  // namespace vesk
