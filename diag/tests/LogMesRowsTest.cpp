#include "diag/LogMesRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::diag {
namespace {

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t byte) {
    return std::vector<std::uint8_t>(n, byte);
}

TEST(LogMesRowsTest, RowsOwnTheirCopiesAcrossBlocks) {
    CLogMesRows rows;
    StLogMesProps record;
    // Enough rows of the largest size to fill several blocks.
    for (int i = 0; i < 40; ++i) {
        record.dateTime = i;
        rows.append(record, filled(CLogMesRows::MaxTextBytes, std::uint8_t('a' + i % 26)),
                    filled(CLogMesRows::MaxArgsBytes, std::uint8_t(i)));
    }
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = rows.text(i);
        const auto args = rows.args(i);
        ASSERT_EQ(text.size(), CLogMesRows::MaxTextBytes + 1);
        EXPECT_EQ(rows[i].size, 65535);
        EXPECT_EQ(text[0], 'a' + i % 26);
        EXPECT_EQ(text[text.size() - 2], 'a' + i % 26);
        EXPECT_EQ(text.back(), 0);
        ASSERT_EQ(args.size(), 255u);
        EXPECT_EQ(args.front(), i);
        EXPECT_EQ(args.back(), i);
        EXPECT_EQ(rows[i].dateTime, static_cast<std::int64_t>(i));
    }
    rows.clear();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.memoryBytes(), 0u);
}

TEST(LogMesRowsTest, LongerInputsAreCutAndEmptyOnesKeepNothing) {
    CLogMesRows rows;
    rows.append(StLogMesProps{}, filled(70000, 'x'), filled(300, 7));
    rows.append(StLogMesProps{}, {}, {});
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    rows.append(StLogMesProps{}, abc, {});

    EXPECT_EQ(rows.text(0).size(), CLogMesRows::MaxTextBytes + 1);
    EXPECT_EQ(rows.args(0).size(), CLogMesRows::MaxArgsBytes);
    EXPECT_EQ(rows[1].size, 0);
    EXPECT_EQ(rows[1].argsSize, 0);
    EXPECT_TRUE(rows.text(1).empty());
    EXPECT_TRUE(rows.args(1).empty());
    ASSERT_EQ(rows.text(2).size(), 4u);
    EXPECT_EQ(rows[2].size, 4);
    EXPECT_EQ(rows.text(2)[3], 0);
    EXPECT_TRUE(rows.args(2).empty());
}

}  // namespace
}  // namespace vesk::diag
