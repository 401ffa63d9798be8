#include "diag/rules/MessMapRules.h"

#include "devlib/core/LogMessage.h"

#include <gtest/gtest.h>

#include <climits>

namespace vesk::diag {
namespace {

struct DivisionCase {
    std::int64_t span;
    int width;
    int pixels;
    std::int64_t seconds;
};

TEST(CalcTimeDivisions, ChoosesTheFirstDivisionOfTenPixelsOrMore) {
    const DivisionCase cases[] = {
        {7 * 86400, 1000, 12, 7200},  // 2 hours
        {86400, 1000, 42, 3600},      // 1 hour
        {5 * 3600, 300, 10, 600},     // 10 minutes
        {30, 500, 17, 1},             // 1 second
        {10, 20, 0, 0},               // a division of 10 pixels is more than a fifth of 20
        {3600, 1000, 17, 60},         // 1 minute
    };
    for (const auto& c : cases) {
        const TimeDivision d = calcTimeDivisions(c.span, c.width);
        EXPECT_EQ(d.pixels, c.pixels) << c.span << " s over " << c.width;
        EXPECT_EQ(d.seconds, c.seconds) << c.span << " s over " << c.width;
    }
}

TEST(CalcTimeDivisions, StepsOnFromMinutesToHoursAndBeyond) {
    // A year over 1000 pixels: 1 to 60 hours are too narrow, then 120 hours.
    const TimeDivision d = calcTimeDivisions(365 * 86400, 1000);
    EXPECT_EQ(d.seconds, 120 * 3600);
    EXPECT_EQ(d.pixels, 14);
    // A minute over 2000 pixels stays at seconds.
    EXPECT_EQ(calcTimeDivisions(60, 2000).seconds, 1);
}

TEST(CalcTimeDivisions, NothingForNoSpanOrNoWidth) {
    for (const auto& [span, width] :
         {std::pair<std::int64_t, int>{0, 1000}, {-5, 1000}, {3600, 0}, {3600, -2}}) {
        const TimeDivision d = calcTimeDivisions(span, width);
        EXPECT_EQ(d.pixels, 0);
        EXPECT_EQ(d.seconds, 0);
    }
    // One pixel: any division is wider than a fifth of it.
    EXPECT_EQ(calcTimeDivisions(INT_MAX, 1).pixels, 0);
}

TEST(SliderGeometry, ProportionalNarrowCentredAndKeptInside) {
    const MapScale scale{0, 1000, 202};  // 200 inner pixels, 5 s each
    SliderGeometry g = sliderGeometry(scale, 100, 500);
    EXPECT_EQ(g.left, 101);
    EXPECT_EQ(g.width, 20);
    EXPECT_EQ(g.right, 121);
    // 10 s are 2 pixels: drawn 7 wide, centred on the true place.
    g = sliderGeometry(scale, 10, 500);
    EXPECT_EQ(g.width, 7);
    EXPECT_EQ(g.left, 99);  // 101 - 2.5, rounded
    // At the very start and end it stays inside the strip.
    EXPECT_EQ(sliderGeometry(scale, 0, 0).left, 1);
    g = sliderGeometry(scale, 0, 1000);
    EXPECT_EQ(g.left + g.width - 1, 200);
}

TEST(SliderGeometry, NothingWithoutInnerPixelsOrRange) {
    for (const MapScale scale : {MapScale{0, 1000, 2}, MapScale{0, 1000, 0},
                                 MapScale{500, 500, 300}, MapScale{600, 500, 300}}) {
        const SliderGeometry g = sliderGeometry(scale, 100, 550);
        EXPECT_EQ(g.width, 0);
        EXPECT_EQ(g.left, 0);
        EXPECT_EQ(valueAtPixel(scale, 100, 7, 40), scale.minimum);
    }
}

TEST(ValueAtPixel, CentresThePeriodOnTheMouseWithinTheRange) {
    const MapScale scale{1000, 2000, 202};
    // A slider 20 pixels wide centred on pixel 150 starts at pixel 140: 700 s in.
    EXPECT_EQ(valueAtPixel(scale, 100, 20, 150), 1700);
    // Near the ends the period stays inside the range.
    EXPECT_EQ(valueAtPixel(scale, 100, 20, 3), 1000);
    EXPECT_EQ(valueAtPixel(scale, 100, 20, 199), 1900);
    EXPECT_EQ(valueAtPixel(scale, 100, 20, 5000), 1900);
    EXPECT_EQ(valueAtPixel(scale, 100, 20, -50), 1000);
}

TEST(MapSeverity, TheMostSevereMarkOfAColumnStays) {
    struct Case {
        std::vector<std::int32_t> types;
        std::uint8_t shown;
    };
    const Case cases[] = {
        {{LogMesInfo, LogMesWarning, LogMesError}, MapError},
        {{LogMesError, LogMesWarning}, MapError},
        {{LogMesWarning, LogMesSuccess}, MapWarning},
        {{LogMesStart, LogMesDump, LogMesSeparator}, MapNormal},
        {{LogMesError, LogMesInfo}, MapError},
    };
    for (const auto& c : cases) {
        std::uint8_t shown = MapNothing;
        for (const auto type : c.types)
            takeMapSeverity(shown, mapSeverityOfType(type));
        EXPECT_EQ(shown, c.shown);
    }
    std::uint8_t shown = MapWarning;
    EXPECT_FALSE(takeMapSeverity(shown, MapWarning)) << "an equal mark is not painted again";
    EXPECT_TRUE(takeMapSeverity(shown, MapError));
}

CLogMesRecords reports(std::int32_t counter, std::initializer_list<std::pair<int, int>> calls) {
    CLogMesRecords records;
    for (const auto& [count, period] : calls) {
        StLogMesProps r;
        r.type = LogMesPerfStats;
        r.counterID = counter;
        r.callCount = count;
        r.period = static_cast<std::uint16_t>(period);
        records.push_back(r);
    }
    return records;
}

TEST(MapColumnEnd, TheLastColumnTakesTheRangesLastSecondWhole) {
    // 100 s over 20 inner pixels: 5 s a pixel.
    const MapScale even{1000, 1100, 22};
    EXPECT_DOUBLE_EQ(mapColumnEndMs(even, 1, 1), 1010000);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(even, 18, 1), 1095000);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(even, 19, 1), 1101000);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(even, 17, 2), 1095000);
    // The last column of two pixels ends a pixel past the range, later than its last second.
    EXPECT_DOUBLE_EQ(mapColumnEndMs(even, 19, 2), 1105000);
    // Over 21 pixels, columns of two pixels end at pixel 20, where the range ends.
    const MapScale odd{1000, 1100, 23};
    EXPECT_DOUBLE_EQ(mapColumnEndMs(odd, 17, 2), 1000000 + 19 * 100000.0 / 21);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(odd, 19, 2), 1101000);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(odd, 20, 1), 1101000);
    // Ten pixels for a second: the last column still ends one second after the range.
    const MapScale fine{0, 1, 12};
    EXPECT_DOUBLE_EQ(mapColumnEndMs(fine, 9, 1), 2000);
    EXPECT_DOUBLE_EQ(mapColumnEndMs(fine, 8, 1), 900);
}

TEST(CounterScaleTop, LargestRateTimesOnePointTwoUpToTens) {
    EXPECT_EQ(counterScaleTop(reports(7, {{42 * 5, 5}, {10, 5}}), 7), 50u);
    EXPECT_EQ(counterScaleTop(reports(7, {{45 * 5, 5}}), 7), 60u);
    EXPECT_EQ(counterScaleTop(reports(7, {{50 * 5, 5}}), 7), 60u);
    // Other counters, other types and reports without a period do not count.
    CLogMesRecords mixed = reports(8, {{1000, 1}});
    StLogMesProps text;
    text.type = LogMesInfo;
    text.counterID = 7;
    text.callCount = 5000;
    text.period = 1;
    mixed.push_back(text);
    StLogMesProps noPeriod = mixed[0];
    noPeriod.counterID = 7;
    noPeriod.period = 0;
    mixed.push_back(noPeriod);
    EXPECT_EQ(counterScaleTop(mixed, 7), 0u);
    EXPECT_EQ(counterScaleTop(mixed, 8), 1200u);
}

}  // namespace
}  // namespace vesk::diag
