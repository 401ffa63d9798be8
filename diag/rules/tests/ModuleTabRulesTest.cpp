/*
 * Texts and measures of a module's tab are checked here as plain functions of their inputs:
 * durations, the period widths offered for the map, column widths, and titles and labels as HTML.
 * Row searches run on small CLogMesRecords lists from rowsAt, whose times are given in whole
 * seconds. Many cases sit on an edge, such as an empty list, a map without width or a scroll
 * position past the end.
 */
#include "diag/rules/ModuleTabRules.h"

#include "QtPrinters.h"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

namespace vesk::diag {
namespace {

TEST(DurationToString, DaysHoursMinutesSeconds) {
    // Units that are zero are left out, so 0 ms gives an empty text. Without milliseconds the
    // seconds are rounded, 1500 to 2 and 1499 to 1; with them they are cut and the rest is shown.
    // Rounding comes after the split into units and does not carry, which is why 59600 ms reads 60
    // сек. and not one minute.
    const struct {
        std::uint64_t ms;
        bool withMs;
        const char* text;
    } cases[] = {
        {0, false, ""},
        {86400000 + 3600000 + 60000 + 1000, false, "1 д. 1 ч. 1 мин. 1 сек."},
        {1500, false, "2 сек."},
        {1499, false, "1 сек."},
        {1500, true, "1 сек. 500 мс"},
        {7200000, false, "2 ч."},
        {600000, false, "10 мин."},
        {2 * 86400000ull + 30000, false, "2 д. 30 сек."},
        {250, true, "250 мс"},
        {250, false, ""},  // rounds to no seconds at all
        {59600, false, "60 сек."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationToString(c.ms, c.withMs), QString::fromUtf8(c.text)) << c.ms;
}

// Keeps just the labels, in the order offered, so a whole list can be compared at once.
QStringList texts(const std::vector<PeriodWidthChoice>& choices) {
    QStringList list;
    for (const auto& c : choices)
        list.append(c.text);
    return list;
}

TEST(PeriodWidthChoices, WidthsThatFitTheRangeAndTheMap) {
    // 40 days on 1000 pixels: 4 pixels stand for 13824 s.
    const auto forty = periodWidthChoices(40 * 86400, 1000);
    // The 40 days are 3456000 s, or 3456 s a pixel. Six hours, 21600 s, is above the lower limit
    // of 13824 s, and 30 days is still shorter than the range.
    EXPECT_EQ(texts(forty), QStringList({"6 часов", "12 часов", "1 суток", "3 суток", "7 суток",
                                         "15 суток", "30 суток", "Всё время"}));
    EXPECT_EQ(forty.front().seconds, 21600);
    // The last choice holds the marker value WholeRangeWidth, not a length in seconds, so callers
    // must test for it before calculating.
    EXPECT_EQ(forty.back().seconds, WholeRangeWidth);
    EXPECT_EQ(texts(periodWidthChoices(2 * 3600, 800)),
              QStringList({"15 минут", "30 минут", "1 час", "Всё время"}));
    // A width equal to the range is not offered: 15 minutes of messages leave just the whole
    // range.
    EXPECT_EQ(texts(periodWidthChoices(15 * 60, 1000)), QStringList({"Всё время"}));
    EXPECT_EQ(texts(periodWidthChoices(10 * 60, 1000)), QStringList({"Всё время"}));
}

TEST(PeriodWidthChoices, AMapWithoutWidthOffersTheWholeRangeOnly) {
    // Without a positive width there is no number of seconds per pixel to compare with, so zero
    // and negative widths skip the fixed choices.
    EXPECT_EQ(texts(periodWidthChoices(40 * 86400, 0)), QStringList({"Всё время"}));
    EXPECT_EQ(texts(periodWidthChoices(40 * 86400, -3)), QStringList({"Всё время"}));
}

TEST(MessageColumnWidths, TimeMessageCountersAndCpu) {
    // The message column gets what the others leave, less 16 pixels: 1000 - 122 - 45 - 16 = 817.
    // With eight columns it is 1000 - 122 - 45 - 4 * 70 - 45 - 16 = 492.
    EXPECT_EQ(messageColumnWidths(3, 1000), std::vector<int>({122, 817, 45}));
    EXPECT_EQ(messageColumnWidths(4, 1000), std::vector<int>({122, 772, 45, 45}));
    EXPECT_EQ(messageColumnWidths(8, 1000), std::vector<int>({122, 492, 45, 70, 70, 70, 70, 45}));
    // A table narrower than its fixed columns keeps the message column visible.
    EXPECT_EQ(messageColumnWidths(3, 100)[1], 20);
    EXPECT_TRUE(messageColumnWidths(0, 1000).empty());
}

CLogMesRecords rowsAt(std::initializer_list<std::int64_t> seconds) {
    CLogMesRecords rows;
    for (const auto s : seconds) {
        StLogMesProps r;
        r.dateTime = s * 1000 + 999;  // milliseconds do not count
        rows.push_back(r);
    }
    return rows;
}

TEST(LastRowNotLaterThan, BisectsOverTheRowsFromAStart) {
    const CLogMesRecords rows = rowsAt({10, 20, 20, 30, 40, 50});
    // Of rows with equal times the last one is found: index 2, not 1.
    EXPECT_EQ(lastRowNotLaterThan(rows, 0, 25), 2u);
    // The row at 30.999 s counts as second 30. Comparing milliseconds would leave it out and
    // return 2.
    EXPECT_EQ(lastRowNotLaterThan(rows, 0, 30), 3u);
    EXPECT_EQ(lastRowNotLaterThan(rows, 0, 5), 0u) << "earlier than every row: the first";
    EXPECT_EQ(lastRowNotLaterThan(rows, 0, 50), 5u) << "the last row itself";
    EXPECT_EQ(lastRowNotLaterThan(rows, 0, 99), 5u);
    EXPECT_EQ(lastRowNotLaterThan(rows, 3, 25), 3u) << "never before the start";
    EXPECT_EQ(lastRowNotLaterThan(rowsAt({7}), 0, 100), 0u);
    // An empty list also gives 0, so a caller must check that there are rows before using the
    // result as an index.
    EXPECT_EQ(lastRowNotLaterThan(CLogMesRecords(), 0, 100), 0u);
}

TEST(VisibleRowsSpan, TheRowsInViewAsAPeriod) {
    const CLogMesRecords rows = rowsAt({100, 110, 130, 160, 200, 250});
    // Scroll value 2, three rows in view: rows 1..3, 110 to 160 s, starting at row 2.
    VisibleSpan span = visibleRowsSpan(rows, 2, 3);
    EXPECT_EQ(span.width, 50);
    EXPECT_TRUE(span.hasStart);
    EXPECT_EQ(span.start, 130);
    // Every row in view, or none: no span.
    EXPECT_EQ(visibleRowsSpan(rows, 0, 6).width, 0);
    EXPECT_EQ(visibleRowsSpan(CLogMesRecords(), 0, 3).width, 0);
    EXPECT_EQ(visibleRowsSpan(rows, 3, 0).width, 0);
    // Past the end it is kept to the last rows.
    span = visibleRowsSpan(rows, 40, 2);
    EXPECT_EQ(span.width, 0);  // only the last row is left from 39 on
    // Rows that share one second span no time, and then no start is given either; hasStart has to
    // be tested before start is read.
    span = visibleRowsSpan(rowsAt({5, 5, 5, 5}), 1, 2);
    EXPECT_EQ(span.width, 0);
    EXPECT_FALSE(span.hasStart);
}

TEST(ModuleTabTexts, NamesDescriptionsAndCounterLabelsAreEscaped) {
    EXPECT_EQ(logFileTitleHtml("<b>Main</b>", "Сеть & \"диски\""),
              QStringLiteral("<B>&lt;b&gt;Main&lt;/b&gt;</B>  -  <FONT COLOR='navy'>Сеть &amp; "
                             "&quot;диски&quot;</FONT>"));
    EXPECT_EQ(counterLabelHtml("Кадры <1>", 0x00FF00, 64, 50),
              QStringLiteral("<TABLE WIDTH=100% HEIGHT=64 BGCOLOR='#00ff00' CELLPADDING=1 "
                             "CELLSPACING=1><TR><TD>Кадры &lt;1&gt;</TD></TR><TR><TD><FONT "
                             "COLOR='dimGray'>Диапазон 0-50</FONT></TD></TR></TABLE>"));
    // Blue sits in the lowest byte. Pure green reads the same with red and blue swapped, so this
    // second colour is what fixes the byte order.
    EXPECT_TRUE(counterLabelHtml("x", 0x0000FF, 64, 0).contains("BGCOLOR='#0000ff'"));
}

TEST(ModuleTabTexts, TimesWithoutTimeZoneConversion) {
    // 2017-06-02 13:04:05 as local wall-clock time.
    EXPECT_EQ(secondsText(1496408645, "yyyy-MM-dd\nhh:mm:ss"), "2017-06-02\n13:04:05");
    // Some locales end the short month name with a dot of their own, which with the format's dot
    // makes two; the expected text folds them into one.
    EXPECT_EQ(secondsText(1496408645, "dd MMM."),
              QLocale::system().toString(QDate(2017, 6, 2), "dd MMM.").replace("..", "."));
}

}  // namespace
}  // namespace vesk::diag
