#include "testtool/core/BoardAnswers.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(AnswerCollector, DropsWhatComesBeforeTheFrameAndStopsAtItsEnd) {
    AnswerCollector framed(4, true);
    const Bytes first = {0x11, 0x55, 0x02, 0x01};
    EXPECT_EQ(framed.take(first), 4u);
    EXPECT_FALSE(framed.complete());
    const Bytes rest = {0x02, 0x03, 0x99, 0x98};
    EXPECT_EQ(framed.take(rest), 2u);
    EXPECT_TRUE(framed.complete());
    EXPECT_EQ(framed.bytes(), (Bytes{0x02, 0x01, 0x02, 0x03}));

    AnswerCollector plain(2, false);
    EXPECT_EQ(plain.take(first), 2u);
    EXPECT_EQ(plain.bytes(), (Bytes{0x11, 0x55}));
}

TEST(DecodeDiAnswer, WordsEightInputLinksAndRefusals) {
    struct Case {
        Bytes bytes;
        DiAnswer answer;
    };
    const Case cases[] = {
        {{0x02, 0x34, 0x05, 0x03}, {DiAnswer::Kind::Word, 0x0534}},
        {{0x02, 0xFF, 0x07, 0x03}, {DiAnswer::Kind::Word, 0x07FF}},
        // A link of eight inputs: high nibble F, whatever the fourth byte is. The word holds
        // the eight inputs only.
        {{0x02, 0xA5, 0xF0, 0x03}, {DiAnswer::Kind::EightInputs, 0x00A5}},
        {{0x02, 0x5A, 0xFF, 0x77}, {DiAnswer::Kind::EightInputs, 0x005A}},
        {{0x02, 0x34, 0x05, 0x04}, {}},  // no end byte
        {{0x03, 0x34, 0x05, 0x03}, {}},  // no start byte
        {{0x02, 0x34, 0x05}, {}},        // short
        {{0x02, 0x34, 0x05, 0x03, 0x00}, {}},
        {{}, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(decodeDiAnswer(k.bytes), k.answer) << ::testing::PrintToString(k.bytes);
}

TEST(DecodeSwitcherAnswer, CodesModelsAndRefusals) {
    auto answer = [](std::uint8_t low, std::uint8_t high, std::uint8_t model) {
        return Bytes{0x02, low, high, '0', '0', model, '0', '0', '0', 0x03};
    };
    struct Case {
        Bytes bytes;
        int type;
        SwitcherAnswer result;
    };
    const Case cases[] = {
        {answer('0', '1', '2'), 4, {416, false}},
        {answer('8', '1', '2'), 4, {424, false}},
        {answer(':', '0', '2'), 4, {410, false}},  // digit 10
        {answer('8', '0', '1'), 4, {408, true}},
        {answer('8', '0', '1'), 1, {108, false}},
        {answer('0', '0', '2'), 4, {}},  // no inputs
        {answer('?', '?', '2'), 4, {}},  // 255 inputs
        {answer('/', '1', '2'), 4, {}},  // not a digit
        {answer('0', '1', '2'), 2, {}},
        {Bytes(9, 0x02), 4, {}},
        {{0x03, '0', '1', '0', '0', '2', '0', '0', '0', 0x03}, 4, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(decodeSwitcherAnswer(k.bytes, k.type), k.result)
            << ::testing::PrintToString(k.bytes) << " type " << k.type;
}

// -1 only when nothing came; the second byte of a full answer to a count of 4; otherwise the
// first byte, whatever followed it or was missing.
TEST(DecodeWdAnswer, ShortAndLongAnswersAreReadAsThePeersReadThem) {
    struct Case {
        Bytes bytes;
        int count;
        int result;
    };
    const Case cases[] = {
        {{'p'}, 1, 'p'},
        {{'q', 0x00}, 1, 'q'},  // a trailing byte
        {{'p', 0x3C, 0x00, 0x03}, 4, 0x3C},
        {{'p', 0x3C, 0x00, 0x03, 0x99}, 4, 0x3C},
        {{'p', 0x3C, 0x00}, 4, 'p'},  // short: the first byte
        {{'p'}, 4, 'p'},
        {{'s'}, 5, 's'},  // count 5 reads up to four and gives the first
        {{'s', 1, 2, 3}, 5, 's'},
        {{'a', 'b'}, 2, 'a'},
        {{'a'}, 3, 'a'},
        {{}, 1, -1},
        {{}, 4, -1},
        {{}, 5, -1},
        {{'p'}, 0, -1},
        {{'p'}, 6, -1},
        {{'p'}, -1, -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(decodeWdAnswer(k.bytes, k.count), k.result)
            << ::testing::PrintToString(k.bytes) << " count " << k.count;
    EXPECT_EQ(wdAnswerBytes(5), 4u);
    EXPECT_EQ(wdAnswerBytes(4), 4u);
    EXPECT_EQ(wdAnswerBytes(1), 1u);
    EXPECT_EQ(wdAnswerBytes(0), 0u);
    EXPECT_EQ(wdAnswerBytes(6), 0u);
}

}  // namespace
}  // namespace vesk::testtool
