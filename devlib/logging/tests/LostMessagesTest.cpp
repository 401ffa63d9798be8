// The count a lost-messages marker carries, and how many messages a record that is lost
// itself stands for.
#include "devlib/logging/LostMessages.h"

#include "devlib/core/LogMesArg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace vesk {
namespace {

// The counts need one, one, two, six and eight bytes, so a count cut to a narrower type fails for
// at least one of them. The last check reads the marker back through lostMessagesIn, which ties
// the writing side to the reading side.
TEST(LostMessages, TheMarkerCarriesItsCountAsItsOneArgument) {
    for (const std::uint64_t count :
         {std::uint64_t{1}, std::uint64_t{255}, std::uint64_t{4301}, std::uint64_t{1} << 40,
          std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(count);
        auto record = std::make_unique<StLogMessage>();
        // Whatever the record held before is gone.
        record->props.type = LogMesDump;
        // Size 100, first part 0 and call count 7 all differ from the values expected below, so a
        // field that the function leaves alone is noticed.
        record->props.size = 100;
        record->props.firstPart = 0;
        record->props.callCount = 7;
        // The clock is read before and after the call, so the marker's time is checked by its
        // bounds and not by an exact value.
        const std::int64_t before = logDateTimeNow();
        makeLostMessagesMarker(*record, count);
        const StLogMesProps& p = record->props;
        EXPECT_EQ(p.type, LogMesLostMarker);
        EXPECT_EQ(p.size, 0);
        EXPECT_EQ(record->text()[0], '\0');
        EXPECT_EQ(p.firstPart, 1);
        EXPECT_EQ(p.lastPart, 1);
        EXPECT_EQ(p.callCount, 0);
        EXPECT_GE(p.dateTime, before);
        EXPECT_LE(p.dateTime, logDateTimeNow());
        ASSERT_EQ(p.argCount, 1);
        const auto args = CLogMesArg::readList(record->usedArgs(), 1);
        // Must stop here on failure, because the next line dereferences the optional.
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(args->at(0).toUInt64(), count);
        EXPECT_EQ(lostMessagesIn(*record), count);
    }
}

// The rule behind the table: a lost message counts once, however many pieces it has, and a lost
// marker stands for the count it carries. A marker whose count cannot be read as one unsigned
// argument still stands for 1.
TEST(LostMessagesIn, WhatEachRecordStandsFor) {
    struct Case {
        const char* name;
        std::function<void(StLogMessage&)> make;
        std::uint64_t lost;
    };
    // Writes the argument bytes by hand, so that malformed lists can be made too. As the cases
    // show, an argument is a kind byte, a length byte and then the value, low byte first.
    const auto withArgs = [](StLogMessage& m, std::initializer_list<std::uint8_t> bytes,
                             std::uint8_t count) {
        m.props.type = LogMesLostMarker;
        std::copy(bytes.begin(), bytes.end(), m.args());
        m.props.argsSize = static_cast<std::uint8_t>(bytes.size());
        m.props.argCount = count;
    };
    const Case cases[] = {
        {"a text message", [](StLogMessage& m) { m.props.type = LogMesInfo; }, 1},
        {"a description", [](StLogMessage& m) { m.props.type = LogMesDescription; }, 1},
        {"counter statistics", [](StLogMessage& m) { m.props.type = LogMesPerfStats; }, 1},
        {"a cut marker: its message counts",
         [](StLogMessage& m) { m.props.type = LogMesCutMarker; }, 0},
        {"the first piece of a dump",
         [](StLogMessage& m) {
             m.props.type = LogMesDump;
             m.props.firstPart = 1;
             m.props.lastPart = 0;
         },
         1},
        {"a later piece of a dump",
         [](StLogMessage& m) {
             m.props.type = LogMesDump;
             // Its first piece already stands for the whole dump, so counting this one would count
             // the message twice.
             m.props.firstPart = 0;
         },
         0},
        {"a later piece of a chunk stream",
         [](StLogMessage& m) {
             m.props.type = LogMesDataChunk;
             m.props.firstPart = 0;
         },
         0},
        {"a marker without a count", [](StLogMessage& m) { m.props.type = LogMesLostMarker; }, 1},
        {"a marker of 300",
         [&](StLogMessage& m) {
             // Two value bytes, 44 and 1: 44 + 1 * 256 = 300.
             withArgs(m, {7, 2, 44, 1}, 1);
         },
         300},
        {"a marker whose count is signed",
         [&](StLogMessage& m) {
             // The same length and value bytes as the marker of 300; only the kind byte differs,
             // and that is enough to fall back to 1.
             withArgs(m, {3, 2, 44, 1}, 1);
         },
         1},
        {"a marker whose count is a bool",
         [&](StLogMessage& m) {
             withArgs(m, {1, 1, 0}, 1);
         },
         1},
        {"a marker whose count is a text",
         [&](StLogMessage& m) {
             withArgs(m, {12, 2, '9', 0}, 1);
         },
         1},
        {"a marker whose count runs past its bytes",
         [&](StLogMessage& m) {
             // The length byte claims 8 bytes but only 2 follow.
             withArgs(m, {9, 8, 1, 2}, 1);
         },
         1},
        {"a marker with two arguments",
         [&](StLogMessage& m) {
             // Both arguments are well formed and hold 5, yet neither is taken: a count must be
             // the only argument.
             withArgs(m, {6, 1, 5, 6, 1, 5}, 2);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_unique<StLogMessage>();
        c.make(*record);
        EXPECT_EQ(lostMessagesIn(*record), c.lost);
    }
}

}  // namespace
}  // namespace vesk
