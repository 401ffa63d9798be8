/*
 * Checks that a CLogMesArg written as bytes and read back is the same value, and that damaged
 * bytes give no value at all. A record is one code byte, one byte with the payload size, then the
 * payload, numbers with their low byte first. Values go out through serialized() and come back
 * through read(); other tests feed hand-made records, whole or damaged, to read() and readList(),
 * which return an empty optional on failure.
 */
#include "devlib/core/LogMesArg.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer has room for the longest record, 257 bytes, and its 0xEE fill makes a byte that is
// counted but not written stand out. The result is cut to the returned count, so a value that is
// not serialised gives an empty vector.
Bytes serialized(const CLogMesArg& arg) {
    Bytes out(300, 0xEE);
    out.resize(arg.serialize(out));
    return out;
}

struct EncodeCase {
    const char* name;
    CLogMesArg arg;
    Bytes bytes;
};

// An integer gets the smallest size that holds its value: 127 fits one signed byte and has code 2,
// while 128 needs two, so it has code 3 and the bytes 0x80, 0x00. Signed types stay within codes 2
// to 5 even for positive values, unsigned ones within 6 to 9.
TEST(LogMesArg, EveryTypeSerialisesToItsRecord) {
    const std::vector<EncodeCase> cases = {
        {"true", CLogMesArg(true), {1, 1, 1}},
        {"false", CLogMesArg(false), {1, 1, 0}},
        {"int 127", CLogMesArg(127), {2, 1, 0x7F}},
        {"int -128", CLogMesArg(-128), {2, 1, 0x80}},
        {"int 128", CLogMesArg(128), {3, 2, 0x80, 0x00}},
        {"int -129", CLogMesArg(-129), {3, 2, 0x7F, 0xFF}},
        {"int 32768", CLogMesArg(32768), {4, 4, 0x00, 0x80, 0x00, 0x00}},
        {"int min", CLogMesArg(std::numeric_limits<std::int32_t>::min()), {4, 4, 0, 0, 0, 0x80}},
        {"int64 -2147483649",
         CLogMesArg(std::int64_t{-2147483649LL}),
         {5, 8, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"int64 2147483647", CLogMesArg(std::int64_t{2147483647}), {4, 4, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"uint 255", CLogMesArg(255u), {6, 1, 0xFF}},
        {"uint 256", CLogMesArg(256u), {7, 2, 0x00, 0x01}},
        {"uint 65536", CLogMesArg(65536u), {8, 4, 0x00, 0x00, 0x01, 0x00}},
        {"uint64 4294967295",
         CLogMesArg(std::uint64_t{4294967295u}),
         {8, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64 4294967296",
         CLogMesArg(std::uint64_t{4294967296u}),
         {9, 8, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"float 1.5", CLogMesArg(1.5f), {10, 4, 0x00, 0x00, 0xC0, 0x3F}},
        {"double -2", CLogMesArg(-2.0), {11, 8, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"text abc", CLogMesArg("abc"), {12, 4, 'a', 'b', 'c', 0}},
        {"std::string", CLogMesArg(std::string("\xC0\xC1")), {12, 3, 0xC0, 0xC1, 0}},
        // Every integer type of this platform picks its kind by value.
        {"long", CLogMesArg(-5L), {2, 1, 0xFB}},
        {"long long", CLogMesArg(1LL << 40), {5, 8, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"unsigned long", CLogMesArg(70000UL), {8, 4, 0x70, 0x11, 0x01, 0x00}},
        {"unsigned long long", CLogMesArg(~0ULL), {9, 8, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"size_t", CLogMesArg(std::size_t{300}), {7, 2, 0x2C, 0x01}},
        {"short", CLogMesArg(static_cast<short>(-300)), {3, 2, 0xD4, 0xFE}},
        {"unsigned short", CLogMesArg(static_cast<unsigned short>(40000)), {7, 2, 0x40, 0x9C}},
        {"signed char", CLogMesArg(static_cast<signed char>(-1)), {2, 1, 0xFF}},
        {"unsigned char", CLogMesArg(static_cast<unsigned char>(200)), {6, 1, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, serialized(c.arg));
        EXPECT_EQ(c.bytes.size(), c.arg.serializedSize());
        // The reading side gives the same value back.
        auto back = CLogMesArg::read(c.bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(c.arg, *back);
    }
}

TEST(LogMesArg, EmptyValuesAreNeverSerialised) {
    const char* null = nullptr;
    for (const CLogMesArg& arg :
         {CLogMesArg(), CLogMesArg(std::string()), CLogMesArg(null), CLogMesArg("")}) {
        EXPECT_TRUE(arg.isEmpty());
        EXPECT_EQ(0u, serialized(arg).size());
    }
    // "abcdef" needs 2 + 6 + 1 = 9 bytes. Too little room yields 0, just as an empty value does,
    // so the result alone does not tell the two apart.
    Bytes tooSmall(5);
    EXPECT_EQ(0u, CLogMesArg("abcdef").serialize(tooSmall));
    EXPECT_EQ(0u, CLogMesArg(1).serialize({}));
}

TEST(LogMesArg, LongTextKeepsItsFirst254Characters) {
    const std::string text(400, 'q');
    const CLogMesArg arg(text);
    // The size counts the closing zero: 254 + 1 = 255, the largest number one size byte can hold.
    // The two leading bytes bring the record to 257.
    EXPECT_EQ(255, arg.size());
    EXPECT_EQ(std::string(254, 'q'), arg.toText());
    EXPECT_EQ(257u, serialized(arg).size());
}

TEST(LogMesArg, ReadValueIsIndependentOfItsSource) {
    auto src = std::make_unique<Bytes>(Bytes{4, 4, 0x2A, 0, 0, 0});
    auto value = CLogMesArg::read(*src);
    ASSERT_TRUE(value);
    CLogMesArg copy = *value;
    // The source bytes and the value read from them are both gone before the copy is looked at, so
    // the copy may not depend on memory that either of them owned.
    src.reset();
    value.reset();
    EXPECT_EQ(CLogMesArg::Int32, copy.type());
    EXPECT_EQ(42, copy.toInt64());
}

TEST(LogMesArg, ValueAccessors) {
    // The payload of -129 is two bytes, 0x7F 0xFF, and must be widened with its sign; widened as
    // unsigned it would become 65407.
    EXPECT_EQ(-129, CLogMesArg(-129).toInt64());
    EXPECT_EQ(65535u, CLogMesArg(65535u).toUInt64());
    EXPECT_EQ(~0ULL, CLogMesArg(~0ULL).toUInt64());
    EXPECT_DOUBLE_EQ(1.5, CLogMesArg(1.5f).toDouble());
    EXPECT_TRUE(CLogMesArg(true).isInteger());
    EXPECT_TRUE(CLogMesArg(-1).isSignedInteger());
    EXPECT_FALSE(CLogMesArg(1u).isSignedInteger());
    EXPECT_EQ("", CLogMesArg(7).toText());
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

// Each blob sits at the very end of its own heap block, so a read past it is an
// AddressSanitizer report, not a silent pass.
TEST(LogMesArg, MalformedRecordsAreRejectedWithinTheirBytes) {
    // The rules broken here: both leading bytes are present, the size fits in what follows, a
    // number has its code's size, code 0 has no payload, and a text has a zero as its last payload
    // byte. {12, 200, 'a', 'b', 0} promises 200 bytes with 3 left.
    const std::vector<MalformedCase> cases = {
        {"nothing", {}},
        {"code only", {4}},
        {"size past the end", {4, 4, 1, 2, 3}},
        {"text size past the end", {12, 200, 'a', 'b', 0}},
        {"int32 with 2 bytes", {4, 2, 1, 2}},
        {"bool with 2 bytes", {1, 2, 1, 0}},
        {"double with 4 bytes", {11, 4, 0, 0, 0, 0}},
        {"uint64 with 0 bytes", {9, 0}},
        {"empty code with payload", {0, 1, 7}},
        {"text without zero", {12, 3, 'a', 'b', 'c'}},
        {"text of size 0", {12, 0}},
        {"text whose zero is not last", {12, 3, 'a', 0, 'c'}},
        {"int16 cut after its size", {3, 2, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        EXPECT_FALSE(CLogMesArg::read({exact.get(), c.bytes.size()}).has_value());
    }
}

// Codes 1..11 have one payload size each; any other size is a damaged record,
// however many bytes follow it.
TEST(LogMesArg, FixedSizeCodesTakeOnlyTheirOwnSize) {
    const std::vector<std::pair<std::uint8_t, std::size_t>> sizes = {
        {1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 1}, {7, 2}, {8, 4}, {9, 8}, {10, 4}, {11, 8},
    };
    for (const auto& [code, fixed] : sizes) {
        for (std::size_t size = 0; size <= 9; ++size) {
            SCOPED_TRACE(std::to_string(code) + " with " + std::to_string(size) + " bytes");
            // The block holds just what the size byte promises, so a refusal can only come from a
            // size that is wrong for the code: code 4 passes with 4 and fails with 3 or 5.
            const std::size_t n = 2 + size;
            auto exact = std::make_unique<std::uint8_t[]>(n);
            exact[0] = code;
            exact[1] = static_cast<std::uint8_t>(size);
            std::fill(exact.get() + 2, exact.get() + n, 0x5A);
            EXPECT_EQ(size == fixed, CLogMesArg::read({exact.get(), n}).has_value());
        }
    }
}

// A std::string keeps all its characters, a zero among them included; the
// record must read back and the list must walk on past it.
TEST(LogMesArg, TextWithAnInnerZeroRoundTrips) {
    const CLogMesArg arg(std::string("a\0b", 3));
    const Bytes bytes = serialized(arg);
    EXPECT_EQ((Bytes{12, 4, 'a', 0, 'b', 0}), bytes);
    // toText() ends at the first zero, so it shows less than the record holds.
    EXPECT_EQ("a", arg.toText());

    Bytes list = bytes;
    list.insert(list.end(), {2, 1, 9});
    auto both = CLogMesArg::readList(list, 2);
    // The walk must step by the size byte: 2 + 4 = 6 bytes lead to the record {2, 1, 9}. Stopping
    // at the first zero would take 'b' for a code.
    ASSERT_TRUE(both);
    EXPECT_EQ(arg, (*both)[0]);
    EXPECT_EQ(9, (*both)[1].toInt64());
}

TEST(LogMesArg, ListWalkStopsAtTheFirstBadRecord) {
    Bytes list;
    for (const CLogMesArg& arg : {CLogMesArg(1), CLogMesArg("two"), CLogMesArg(3.0)}) {
        const Bytes b = serialized(arg);
        list.insert(list.end(), b.begin(), b.end());
    }
    auto all = CLogMesArg::readList(list, 3);
    ASSERT_TRUE(all);
    ASSERT_EQ(3u, all->size());
    EXPECT_EQ("two", (*all)[1].toText());
    EXPECT_DOUBLE_EQ(3.0, (*all)[2].toDouble());

    // A count larger than the records present is a damaged list.
    EXPECT_FALSE(CLogMesArg::readList(list, 4).has_value());
    // Cut inside the last record, the cut list ending its own heap block.
    auto cut = std::make_unique<std::uint8_t[]>(list.size() - 1);
    // The list is 3 + 6 + 10 = 19 bytes, so 18 remain and the last record has 7 of its 8 payload
    // bytes. The whole call then fails, the two complete records before it included.
    std::copy(list.begin(), list.end() - 1, cut.get());
    EXPECT_FALSE(CLogMesArg::readList({cut.get(), list.size() - 1}, 3).has_value());
    // Unknown codes are walked over by their size.
    const Bytes unknown = {200, 2, 9, 9, 2, 1, 5};
    auto walked = CLogMesArg::readList(unknown, 2);
    ASSERT_TRUE(walked);
    // The unknown code is kept as the value's type and takes one place in the count, which is why
    // 2 is passed.
    EXPECT_EQ(200, (*walked)[0].type());
    EXPECT_EQ(5, (*walked)[1].toInt64());
}

}  // namespace
}  // namespace vesk
