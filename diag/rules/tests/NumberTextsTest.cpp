/*
 * Numbers become display texts here, and the cases sit where the format changes: at unit limits,
 * at halves, and at values that do not fit the target type.
 */
#include "diag/rules/NumberTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::diag {
namespace {

TEST(NumberTextsTest, ByteSizesPickTheLargestWholeUnit) {
    // The unit is picked before rounding, so 1048575 stays in кб and reads 1024.0. Negative sizes
    // stay in bytes however large they are.
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 байт"},
        {1023, "1023 байт"},
        {1024, "1.0 кб"},
        {1536, "1.5 кб"},
        {1048575, "1024.0 кб"},
        {1048576, "1.00 мб"},
        {1048576 * 5 / 2, "2.50 мб"},
        {1073741824, "1.00 гб"},
        {std::int64_t(3) * 1073741824 / 2, "1.50 гб"},
        {-5, "-5 байт"},
        {-1073741824, "-1073741824 байт"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592.00 гб"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byteSizeToString(c.n), QString::fromUtf8(c.text)) << c.n;
}

TEST(NumberTextsTest, DoublesInFixedPointOrRoundedHalfAwayFromZero) {
    // With no decimals the number is rounded to a 32-bit integer, so 1e20 stops at 2147483647;
    // with decimals it is printed in fixed point.
    const struct {
        double x;
        int decimals;
        const char* text;
    } cases[] = {
        {2.5, 0, "3"},           {-2.5, 0, "-3"},           {2.4999, 0, "2"},
        {1.0, 2, "1.00"},        {12.5, 1, "12.5"},         {1.005, 3, "1.005"},
        {1e20, 0, "2147483647"}, {-1e20, 0, "-2147483648"}, {std::nan(""), 0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doubleToString(c.x, c.decimals), QString::fromUtf8(c.text))
            << c.x << " " << c.decimals;
}

TEST(NumberTextsTest, IntegersAndNearest) {
    EXPECT_EQ(intToString(-42), "-42");
    EXPECT_EQ(intToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(nearestInt32(199.5), 200);
    EXPECT_EQ(nearestInt32(199.4), 199);
    EXPECT_EQ(nearestInt32(-0.4), 0);
    // Values out of range stop at the limits. NaN compares false with both limits, so it needs its
    // own result, 0.
    EXPECT_EQ(nearestInt32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(nearestInt32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(nearestInt32(std::nan("")), 0);
}

}  // namespace
}  // namespace vesk::diag
