/*
 * Log message rows are turned into the cells of the message table, and these cases pin down the
 * column layout, the rich text of each cell and the background colour. Most cases fill a
 * StLogMesProps through rowOfType, pack arguments into bytes with argList and compare the returned
 * string exactly, so tags and escaping are part of what is checked. Markers and byte lists are
 * also fed in damaged form, to fix what is shown when a value cannot be read.
 */
#include "diag/rules/Cp1251.h"
#include "diag/rules/MessageCells.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace vesk::diag {
namespace {

// A MessArgList of the given values.
std::vector<std::uint8_t> argList(const std::vector<CLogMesArg>& args) {
    // The scratch buffer bounds what a test can pass: the records of one list must fit in 1024
    // bytes together. It is cut to the bytes really used at the end.
    std::vector<std::uint8_t> bytes(1024);
    std::size_t n = 0;
    // serialize returns the length it wrote, so each record starts right where the one before
    // ended. The list carries no count of its own; tests pass that separately, which lets them
    // claim a wrong one.
    for (const CLogMesArg& a : args)
        n += a.serialize(std::span(bytes).subspan(n));
    bytes.resize(n);
    return bytes;
}

// The result is a view, not a copy, so the QByteArray must outlive it. The length comes from
// size(), which keeps zero bytes inside the text in the span.
std::span<const std::uint8_t> bytesOf(const QByteArray& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.constData()),
            static_cast<std::size_t>(text.size())};
}

// Fields other than the type keep the defaults of StLogMesProps; a test sets just those its cell
// depends on.
StLogMesProps rowOfType(int type) {
    StLogMesProps row;
    row.type = type;
    return row;
}

TEST(MessageCellsTest, ColumnsAndHeadersFollowTheStatisticsPresent) {
    using K = CellKind;
    // The three flags stand for calls, data and time, in that order. Three columns are there from
    // the start; calls add one, data two and time two, so all flags give 3 + 1 + 2 + 2 = 8. With
    // calls present the CPU column is last; without them it stays at index 2 and the data columns
    // follow it.
    const struct {
        StatsFlags flags;
        int columns;
        std::vector<K> kinds;
        std::vector<const char*> headers;  // nullptr: no header text
    } cases[] = {
        {{}, 3, {K::Time, K::Message, K::Cpu}, {"Время", "Сообщение", "CPU"}},
        {{true, false, false},
         4,
         {K::Time, K::Message, K::CallsPerSecond, K::Cpu},
         {"Время", "Сообщение", "Раз/с", "CPU"}},
        {{true, true, false},
         6,
         {K::Time, K::Message, K::CallsPerSecond, K::DataPerSecond, K::LargestPiece, K::Cpu},
         {"Время", "Сообщение", "Раз/с", "Данных/с", "Макс. кусок", "CPU"}},
        {{true, false, true},
         6,
         {K::Time, K::Message, K::CallsPerSecond, K::TimeShare, K::LargestTimeShare, K::Cpu},
         {"Время", "Сообщение", "Раз/с", "Времени", "Макс.", "CPU"}},
        {{true, true, true},
         8,
         {K::Time, K::Message, K::CallsPerSecond, K::DataPerSecond, K::LargestPiece, K::TimeShare,
          K::LargestTimeShare, K::Cpu},
         {"Время", "Сообщение", "Раз/с", "Данных/с", "Макс. кусок", "Времени", "Макс.", "CPU"}},
        // Without calls only the first three sections have texts.
        {{false, true, false},
         5,
         {K::Time, K::Message, K::Cpu, K::DataPerSecond, K::LargestPiece},
         {"Время", "Сообщение", "CPU", nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        // A wrong count ends the test here, since comparing single columns of a different layout
        // would say nothing.
        ASSERT_EQ(messageColumnCount(c.flags), c.columns);
        for (int col = 0; col < c.columns; ++col) {
            EXPECT_EQ(cellKindAt(col, c.flags), c.kinds[col]) << col;
            // A missing header must be a null QString, not merely an empty one, hence isNull
            // below.
            if (c.headers[col])
                EXPECT_EQ(messageHeaderText(col, c.flags), QString::fromUtf8(c.headers[col]));
            else
                EXPECT_TRUE(messageHeaderText(col, c.flags).isNull()) << col;
        }
        // Index 8 is one past the last column of the widest layout, so it has no kind whatever the
        // flags are.
        EXPECT_EQ(cellKindAt(8, c.flags), K::None);
    }
}

TEST(MessageCellsTest, TimeCellShowsTheStoredWallClockWithMilliseconds) {
    // Stored times are wall-clock times counted as if they were UTC. Building the value in UTC
    // makes 14:03:27 the expected text in every time zone; a conversion to local time in
    // timeCellText would shift the hour.
    const qint64 ms =
        QDateTime(QDate(2017, 6, 1), QTime(14, 3, 27, 250), Qt::UTC).toMSecsSinceEpoch();
    // The month name depends on the system's locale, so the expected text takes it from there
    // instead of fixing one language.
    const QString month = QLocale::system().monthName(6, QLocale::ShortFormat);
    EXPECT_EQ(timeCellText(ms), "<FONT COLOR=navy>01 " + month +
                                    ".</FONT> 14:03:27 <FONT SIZE=-1 COLOR=dimGray>250" +
                                    QString::fromUtf8("мс</FONT>"));
}

TEST(MessageCellsTest, CounterValuesPerSecondAndShares) {
    StLogMesProps r = rowOfType(LogMesPerfStats);
    // The period is in seconds and the times in milliseconds. Calls: 1000 / 5 = 200. Data: 5242880
    // / 5 = 1048576 bytes, or 1.00 мб. Time: 2500 of 5000 ms is 50.00%, and the largest, 250 of
    // 5000, is 5.00. The CPU load is in tenths of a percent, so 125 reads 12.5%.
    r.period = 5;
    r.callCount = 1000;
    r.dataCount = 5242880;
    r.dataMax = 1536;
    r.timeCount = 2500;
    r.timeMax = 250;
    r.cpuLoad = 125;
    EXPECT_EQ(valueCellText(CellKind::CallsPerSecond, r), "<B><FONT COLOR='navy'>200</FONT></B>");
    EXPECT_EQ(valueCellText(CellKind::DataPerSecond, r), QString::fromUtf8("<B>1.00 мб/c</B>"));
    EXPECT_EQ(valueCellText(CellKind::LargestPiece, r), QString::fromUtf8("1.5 кб"));
    EXPECT_EQ(valueCellText(CellKind::TimeShare, r), "<B>50.00%</B>");
    EXPECT_EQ(valueCellText(CellKind::LargestTimeShare, r), "5.00");
    EXPECT_EQ(valueCellText(CellKind::Cpu, r), "12.5%");

    // Counts are unsigned.
    r.dataMax = -1;
    // Read as unsigned 32 bits, -1 is 4294967295 bytes, a hair under 4 гб, which two decimals
    // round to 4.00. Read as signed it would come out as -1 байт.
    EXPECT_EQ(valueCellText(CellKind::LargestPiece, r), QString::fromUtf8("4.00 гб"));

    // A report over no time has no rates; its largest piece still shows.
    r.period = 0;
    for (CellKind k : {CellKind::CallsPerSecond, CellKind::DataPerSecond, CellKind::TimeShare,
                       CellKind::LargestTimeShare})
        EXPECT_EQ(valueCellText(k, r), QString());
    // The largest piece is not divided by the period, so a zero there does not blank it. dataMax
    // is still -1 from above.
    EXPECT_EQ(valueCellText(CellKind::LargestPiece, r), QString::fromUtf8("4.00 гб"));
}

TEST(MessageCellsTest, ValueCellsOfOtherTypes) {
    StLogMesProps r = rowOfType(LogMesInfo);
    r.cpuLoad = 1000;
    // Period and calls are filled in so that the empty cells below come from the row's type and
    // not from missing numbers.
    r.period = 5;
    r.callCount = 10;
    EXPECT_EQ(valueCellText(CellKind::CallsPerSecond, r), QString());
    EXPECT_EQ(valueCellText(CellKind::LargestPiece, r), QString());
    EXPECT_EQ(valueCellText(CellKind::Cpu, r), "100.0%");
    EXPECT_FALSE(valueCellText(CellKind::Time, r).isEmpty());

    // A separator leaves both its time and its CPU cell blank, while an ordinary message shows
    // them.
    StLogMesProps separator = rowOfType(LogMesSeparator);
    EXPECT_EQ(valueCellText(CellKind::Time, separator), QString());
    EXPECT_EQ(valueCellText(CellKind::Cpu, separator), QString());
}

TEST(MessageCellsTest, EveryArgumentCodeHasItsText) {
    // Text arguments are stored in CP1251, while this source is UTF-8. Converting here makes the
    // case a full round trip: the result must be readable Unicode again.
    const QByteArray russian = toCp1251(QString::fromUtf8("привет"));
    // The code follows the size of the value, not just its C++ type: the int32 values -5, -300 and
    // -70000 get codes 2, 3 and 4, and the uint32 values 200, 60000 and 4000000000 get 6, 7 and 8.
    // The uint64 value lies above the int64 maximum, so printing it as signed would give a
    // negative number. Floating-point values have three decimals.
    const struct {
        CLogMesArg arg;
        int code;
        const char* text;
    } cases[] = {
        {CLogMesArg(true), 1, "1"},
        {CLogMesArg(std::int32_t(-5)), 2, "-5"},
        {CLogMesArg(std::int32_t(-300)), 3, "-300"},
        {CLogMesArg(std::int32_t(-70000)), 4, "-70000"},
        {CLogMesArg(std::int64_t(-5000000000)), 5, "-5000000000"},
        {CLogMesArg(std::uint32_t(200)), 6, "200"},
        {CLogMesArg(std::uint32_t(60000)), 7, "60000"},
        {CLogMesArg(std::uint32_t(4000000000u)), 8, "4000000000"},
        {CLogMesArg(std::uint64_t(10000000000000000000ull)), 9, "10000000000000000000"},
        {CLogMesArg(1.5f), 10, "1.500"},
        {CLogMesArg(-2.25), 11, "-2.250"},
        {CLogMesArg("abc"), 12, "abc"},
        {CLogMesArg(russian.toStdString()), 12, "привет"},
        // Values are escaped: markup in an argument is shown, not rendered.
        {CLogMesArg("<b>&\""), 12, "&lt;b&gt;&amp;&quot;"},
    };
    for (const auto& c : cases) {
        // The code is checked before the text, so a record written with the wrong type is not
        // mistaken for a fault in reading it.
        ASSERT_EQ(c.arg.type(), c.code) << c.text;
        const auto list = argList({c.arg});
        EXPECT_EQ(substituteArguments("v=%1;", list, 1), "v=" + QString::fromUtf8(c.text) + ";")
            << c.code;
    }
}

// A marker's number gives its rank among the markers in the text, not an index into the list. In
// "%3-%3 %5" the lowest number, 3, takes the first value and 5 the second.
TEST(MessageCellsTest, LowestMarkersTakeTheValuesInOrder) {
    const auto both = argList({CLogMesArg(7), CLogMesArg("ab")});
    EXPECT_EQ(substituteArguments("%2 and %1", both, 2), "ab and 7");

    // With a single value the lowest marker, %1, takes it although %2 comes first in the text. A
    // marker left without a value stays as written.
    const auto first = argList({CLogMesArg(7)});
    EXPECT_EQ(substituteArguments("%2 and %1", first, 1), "%2 and 7");

    // Every occurrence; numbers need not start at 1; surplus values are dropped.
    EXPECT_EQ(substituteArguments("%3-%3 %5", both, 2), "7-7 ab");
    EXPECT_EQ(substituteArguments("no markers", both, 2), "no markers");
    EXPECT_EQ(substituteArguments("%1", both, 2), "7");

    // "%0" is no marker; "%100" is marker 10 followed by a zero.
    EXPECT_EQ(substituteArguments("%0 %100", both, 2), "%0 70");
}

TEST(MessageCellsTest, InsertedValuesAreNotSearchedAgain) {
    // The first value looks like a marker itself. Replacing one marker after another over the
    // whole text would turn "%1 %2" into "%2 %2" and then into "x x"; the inserted text has to be
    // left out of the search.
    const auto list = argList({CLogMesArg("%2"), CLogMesArg("x")});
    EXPECT_EQ(substituteArguments("%1 %2", list, 2), "%2 x");
}

TEST(MessageCellsTest, MissingAndMalformedRecords) {
    const auto one = argList({CLogMesArg(42)});
    // The count claims more records than the list holds.
    EXPECT_EQ(substituteArguments("%1 %2", one, 3), "42 %2");
    // No list at all.
    EXPECT_EQ(substituteArguments("%1", {}, 2), "%1");

    // A record whose payload runs past the list ends the reading.
    const std::vector<std::uint8_t> cut = {0x06, 0x01, 0x05, 0x04, 0x04, 0x2A, 0x00};
    // Each record is a type byte, a size byte and the payload. The first one gives 5; the second
    // announces four bytes where two are left, so %2 gets nothing.
    EXPECT_EQ(substituteArguments("%1 %2", cut, 2), "5 %2");

    // A fixed-size code with the wrong size, a text without its zero and an unknown code
    // give no value; the records after them still do.
    std::vector<std::uint8_t> bad = {0x04, 0x02, 0x01, 0x00,  // int32 of 2 bytes
                                     0x0C, 0x02, 'h',  'i',   // text lacking its zero
                                     0x0D, 0x01, 0x33};       // code 13
    const auto good = argList({CLogMesArg("ok")});
    bad.insert(bad.end(), good.begin(), good.end());
    // The count of 4 covers the three unusable records and the good one. Their size bytes still
    // lead to the next record, and a skipped record uses up no marker, so "ok" goes to %1 and not
    // to a fourth marker.
    EXPECT_EQ(substituteArguments("%1 %2", bad, 4), "ok %2");

    // A lone type byte.
    const std::vector<std::uint8_t> lone = {0x04};
    // The size byte is missing too, so reading has to stop before it looks for one.
    EXPECT_EQ(substituteArguments("%1", lone, 1), "%1");
}

TEST(MessageCellsTest, MessageTextsByType) {
    // The stored text ends with a zero byte, which must not show up in the cell.
    const QByteArray text = toCp1251(QString::fromUtf8("Камера %1: <i>%2</i>")) + '\0';
    const auto args = argList({CLogMesArg(3), CLogMesArg("a<b")});
    StLogMesProps r = rowOfType(LogMesWarning);
    r.argCount = 2;
    // Markup of the message itself is rendered; the argument is escaped.
    EXPECT_EQ(messageCellText(r, bytesOf(text), args, {}),
              QString::fromUtf8("Камера 3: <i>a&lt;b</i>"));
    // Without a count the list is not read.
    r.argCount = 0;
    EXPECT_EQ(messageCellText(r, bytesOf(text), args, {}),
              QString::fromUtf8("Камера %1: <i>%2</i>"));

    // A dump shown as text is escaped and keeps its line breaks.
    StLogMesProps dump = rowOfType(LogMesDump);
    // The length is given because a plain C string would end at the inner zero. The cell stops at
    // that zero, so "tail" is dropped, and "\r\n" makes one line break just as "\n" does.
    const QByteArray dumpText("a<b\r\nc\nd\0tail", 14);
    EXPECT_EQ(messageCellText(dump, bytesOf(dumpText), {}, {}), "a&lt;b<br>c<br>d");

    EXPECT_EQ(messageCellText(rowOfType(LogMesInfo), {}, {}, {}), QString());
}

TEST(MessageCellsTest, CounterReportNamesItsCounter) {
    StLogMesProps r = rowOfType(LogMesPerfStats);
    r.period = 5;
    // The angle brackets in the name show that counter names are escaped, although they sit inside
    // a table the cell builds itself.
    const QString name = QString::fromUtf8("Кадры <в>");
    EXPECT_EQ(messageCellText(r, {}, {}, {false, nullptr}), QString());
    const QString cell = messageCellText(r, {}, {}, {true, &name});
    EXPECT_EQ(cell, QString::fromUtf8(
                        "<TABLE WIDTH=100% BORDER=0 CELLPADDING=0 CELLSPACING=0><TR><TD "
                        "WIDTH=20>&nbsp;</TD><TD>Кадры &lt;в&gt;</TD><TD ALIGN='right'><FONT "
                        "COLOR='dimGray'>в течение 5 сек.</FONT></TD></TR></TABLE>"));
    // A null name still gives the whole table, with an empty cell in place of the name; only the
    // false flag above empties the cell altogether.
    EXPECT_TRUE(messageCellText(r, {}, {}, {true, nullptr}).contains("<TD></TD>"));
}

TEST(MessageCellsTest, BackgroundByTypeShadedAsACheckerboard) {
    // Type 6 takes the row's own colour, here 0x123456, while the other types listed ignore it.
    // Types 0, 9 and 10 are white like type 1.
    const struct {
        int type;
        QColor base;
    } cases[] = {
        {1, QColor(0xFF, 0xFF, 0xFF)},  {2, QColor(0xCC, 0xFF, 0xFF)},
        {3, QColor(0xFF, 0xFF, 0x66)},  {4, QColor(0xFF, 0x66, 0x66)},
        {5, QColor(0xCC, 0xFF, 0x99)},  {6, QColor(0x12, 0x34, 0x56)},
        {7, QColor(0xCE, 0xD8, 0xF6)},  {9, QColor(0xFF, 0xFF, 0xFF)},
        {10, QColor(0xFF, 0xFF, 0xFF)}, {0, QColor(0xFF, 0xFF, 0xFF)},
    };
    for (const auto& c : cases) {
        StLogMesProps r = rowOfType(c.type);
        r.color = 0x7F123456;  // the top byte is no alpha: the colour is opaque
        // The four index pairs cover each mix of odd and even: both odd keeps the base colour,
        // both even darkens it slightly, even with odd lightens it, and odd with even darkens it
        // most.
        EXPECT_EQ(cellBackground(r, 1, 1), c.base) << c.type;
        EXPECT_EQ(cellBackground(r, 0, 0), c.base.darker(103)) << c.type;
        EXPECT_EQ(cellBackground(r, 2, 3), c.base.lighter(105)) << c.type;
        EXPECT_EQ(cellBackground(r, 3, 4), c.base.darker(108)) << c.type;
    }
    const StLogMesProps separator = rowOfType(LogMesSeparator);
    // i / 2 and i % 2 run through (0,0), (0,1), (1,0) and (1,1), so a separator is seen to have
    // the same grey at all four shades of the checkerboard.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cellBackground(separator, i / 2, i % 2), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(QColor(0xFF, 0x66, 0x66).darker(103), cellBackground(rowOfType(4), 0, 0));
}

}  // namespace
}  // namespace vesk::diag
