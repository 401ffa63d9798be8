/*
 * Drives the message map widget through synthetic mouse events, its setters and grabbed images,
 * and checks the signals, values and pixels that come out. The mouse tests share a fixture in
 * which one pixel stands for five seconds, and a log that turns emitted signals into ordered
 * strings. The painting tests build their own record lists, call grab() and compare single pixels.
 * The widget reads the caller's list in place, so a list must outlive its map and may change
 * between two grabs.
 */
#include "diag/QLogMessMapWidget.h"

#include "devlib/core/LogMessage.h"

#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vesk::diag {
namespace {

// Times are milliseconds, while the map's range and period are seconds: 20000 here lies at second
// 20. The log file index travels in reserved2, which decides the rows a record gets on the
// all-messages map.
StLogMesProps record(std::int32_t type, std::int64_t ms, int logFile = 0) {
    StLogMesProps r;
    r.type = type;
    r.dateTime = ms;
    r.reserved2 = static_cast<std::uint16_t>(logFile);
    return r;
}

void mouse(QWidget& w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    // Qt names a changed button only for a press or a release, so a move carries NoButton. What
    // tells a drag from a hover is the set of buttons still held, which the caller passes:
    // LeftButton for a drag, NoButton for a hover and also for a release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(x, 5), w.mapToGlobal(QPoint(x, 5)), button, buttons,
                      Qt::NoModifier);
    // Delivery is synchronous, so the signals are already in the log when this helper returns, and
    // the event can live on the stack.
    QCoreApplication::sendEvent(&w, &event);
}

// What the map emitted, in order.
class SignalLog {
public:
    // The lambdas capture this and are tied to the map alone, so a log must stay in place and
    // alive for as long as the map can emit.
    explicit SignalLog(QLogMessMapWidget& map) {
        QObject::connect(&map, &QLogMessMapWidget::valueChanged,
                         [this](int v) { events.push_back("value " + std::to_string(v)); });
        QObject::connect(&map, &QLogMessMapWidget::clicked, [this](int id, int v) {
            events.push_back("clicked " + std::to_string(id) + " " + std::to_string(v));
        });
        QObject::connect(&map, &QLogMessMapWidget::sliderGeomChanged, [this](bool hover) {
            events.push_back(hover ? "hover geometry" : "geometry");
        });
        QObject::connect(&map, &QLogMessMapWidget::hoverStopped,
                         [this] { events.push_back("hover stopped"); });
    }
    // Empties the log while returning it, so each expectation covers only what happened since the
    // previous call.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
};

// A map of 1000 s over 200 inner pixels (5 s each) with a period of 100 s (20 pixels).
class MapMouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The frame takes one pixel on each side, which leaves 200 inner pixels; second s then
        // lies at pixel 1 + s / 5.
        _map.resize(202, 20);
        _map.setRangeWidth(100);
        ASSERT_EQ(_map.value(), 0);
    }
    // Must stay declared before the map that refers to it, since members are built in this order
    // and destroyed in reverse. The map's last argument, 3, comes back as the id in clicked.
    CLogMesRecords _records;
    QLogMessMapWidget _map{_records, QLogMessMapWidget::AllMessages, 0, 1000, 3};
};

// The slider is 20 pixels wide, so centring it on pixel 150 gives (150 - 10) * 5 = 700 s, drawn
// from pixel 1 + 700 / 5 = 141. The value must be reported before the click, so that a listener to
// clicked already finds the new one.
TEST_F(MapMouseTest, APressOutsideTheSliderCentresItThenReportsTheValueBeforeTheClick) {
    SignalLog log(_map);
    mouse(_map, QEvent::MouseButtonPress, 150, Qt::LeftButton);
    EXPECT_EQ(log.take(), std::vector<std::string>({"geometry", "value 700", "clicked 3 700"}));
    EXPECT_EQ(_map.value(), 700);
    EXPECT_EQ(_map.slider().left, 141);
    mouse(_map, QEvent::MouseButtonRelease, 150, Qt::NoButton);
    EXPECT_EQ(log.take(), std::vector<std::string>({"geometry"})) << "nothing new to report";
}

// A press inside the slider does not centre it. Moving from pixel 150 to 100 is 50 pixels or 250 s
// back, hence 700 - 250 = 450. Until the release that number is visible only through dragValue(),
// while value() stays at 700.
TEST_F(MapMouseTest, ADraggedSliderReportsItsValueOnlyOnRelease) {
    _map.setValue(700);
    SignalLog log(_map);
    mouse(_map, QEvent::MouseButtonPress, 150, Qt::LeftButton);  // inside: 141..161
    EXPECT_EQ(log.take(), std::vector<std::string>({"clicked 3 700"}));
    mouse(_map, QEvent::MouseMove, 120, Qt::LeftButton);
    mouse(_map, QEvent::MouseMove, 100, Qt::LeftButton);
    EXPECT_EQ(log.take(), std::vector<std::string>({"geometry", "geometry"}));
    EXPECT_EQ(_map.value(), 700);
    EXPECT_EQ(_map.dragValue(), 450);
    mouse(_map, QEvent::MouseButtonRelease, 100, Qt::NoButton);
    EXPECT_EQ(log.take(), std::vector<std::string>({"geometry", "value 450"}));
    EXPECT_EQ(_map.value(), 450);
}

// The hover frame is centred like a pressed slider, so pixel 150 again gives 700 and a left edge
// of 141. Hovering must not touch the value itself, which is still 0 at the end.
TEST_F(MapMouseTest, HoveringShowsAFrameAndLeavingEndsIt) {
    SignalLog log(_map);
    mouse(_map, QEvent::MouseMove, 150, Qt::NoButton);
    EXPECT_TRUE(_map.hoverShown());
    EXPECT_EQ(_map.hoverValue(), 700);
    EXPECT_EQ(_map.hover().left, 141);
    mouse(_map, QEvent::MouseMove, 5, Qt::NoButton);  // over the slider: its own period
    EXPECT_FALSE(_map.hoverShown());
    EXPECT_EQ(_map.hoverValue(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&_map, &leave);
    EXPECT_EQ(log.take(),
              std::vector<std::string>({"hover geometry", "hover geometry", "hover stopped"}));
    EXPECT_EQ(_map.value(), 0);
}

// The largest value is 1000 - 100 = 900, where the period ends exactly at the end of the range.
// Setting 0 twice adds no third signal, because clamping -10 had already made the value 0.
TEST_F(MapMouseTest, TheValueStaysWithinTheRangeLessThePeriod) {
    QSignalSpy values(&_map, &QLogMessMapWidget::valueChanged);
    _map.setValue(5000);
    EXPECT_EQ(_map.value(), 900);
    _map.setValue(-10);
    EXPECT_EQ(_map.value(), 0);
    _map.setValue(0);
    EXPECT_EQ(values.count(), 2) << "an unchanged value is not reported";
}

// A period of 5000 is cut to the range's 1000 and then fills it, which leaves the slider nowhere
// to move, so it is hidden just as for a period of 0.
TEST(MapSlider, ShownOnlyForAPeriodInsideTheRange) {
    CLogMesRecords records;
    QLogMessMapWidget map(records, QLogMessMapWidget::AllMessages, 0, 1000, 0);
    map.resize(202, 20);
    map.setRangeWidth(100);
    EXPECT_TRUE(map.sliderShown());
    map.setRangeWidth(0);
    EXPECT_FALSE(map.sliderShown());
    map.setRangeWidth(5000);
    EXPECT_EQ(map.rangeWidth(), 1000);
    EXPECT_FALSE(map.sliderShown());
}

// Comparing rgb() values ignores alpha and the colour's internal form, which a plain QColor
// comparison would take into account.
bool isColour(const QImage& image, int x, int y, QColor colour) {
    return image.pixelColor(x, y).rgb() == colour.rgb();
}

// Columns of 10 s (2 pixels) on a map of 1000 s: records within one column.
TEST(MapPainting, AnErrorWinsOverAWarningInTheSameColumn) {
    CLogMesRecords records;
    // Column 1 (up to 15 s): normal, warning, error.
    records.push_back(record(LogMesInfo, 1000));
    records.push_back(record(LogMesWarning, 2000));
    records.push_back(record(LogMesError, 3000));
    // Column 3 (up to 25 s): error, then warning.
    records.push_back(record(LogMesError, 20000));
    records.push_back(record(LogMesWarning, 21000));
    // Column 7 (up to 45 s): warning, then normal.
    records.push_back(record(LogMesWarning, 40000));
    records.push_back(record(LogMesSuccess, 41000));
    // Column 9 (up to 55 s): normal only.
    records.push_back(record(LogMesStart, 50000));
    QLogMessMapWidget map(records, QLogMessMapWidget::LogFileMessages, 0, 1000, 0);
    map.resize(202, 20);
    // A period of 0 hides the slider, so nothing is drawn over the pixels under test.
    map.setRangeWidth(0);
    const QImage image = map.grab().toImage();
    for (const int x : {1, 2, 3, 4}) {
        EXPECT_TRUE(isColour(image, x, 10, Qt::red)) << "column pixel " << x;
    }
    EXPECT_TRUE(isColour(image, 7, 10, Qt::yellow));
    EXPECT_TRUE(isColour(image, 9, 10, QColor(0x51, 0xAB, 0x43)));
    EXPECT_TRUE(isColour(image, 30, 10, Qt::gray)) << "no message there";
    EXPECT_TRUE(isColour(image, 0, 10, QColor(0x7F, 0x7F, 0x7F))) << "the frame";
}

// The range's last second counts whole: a message stored in it after its whole second (the
// newest of a module, or of a period) is marked in the last column, whatever the columns'
// width and the strip's.
TEST(MapPainting, AMessageOfTheRangesLastSecondIsMarkedInTheLastColumn) {
    struct Case {
        int kind;
        int width;    // of the strip: 20 or 21 inner pixels
        int earlier;  // messages before the last: 30 make columns of one pixel
    };
    const Case cases[] = {
        {QLogMessMapWidget::AllMessages, 22, 1},      {QLogMessMapWidget::AllMessages, 23, 1},
        {QLogMessMapWidget::LogFileMessages, 22, 1},  {QLogMessMapWidget::LogFileMessages, 23, 1},
        {QLogMessMapWidget::LogFileMessages, 22, 30}, {QLogMessMapWidget::LogFileMessages, 23, 30},
    };
    for (const Case& c : cases) {
        // The last second is tried at its start, just after it and at its very end. A position
        // taken from the milliseconds without allowing for the whole second could fall past the
        // last column for 1 and 999.
        for (const int ms : {0, 1, 999}) {
            CLogMesRecords records;
            for (int i = 0; i < c.earlier; ++i)
                records.push_back(record(LogMesInfo, 1000 + i * 10));
            records.push_back(record(LogMesError, 100000 + ms));
            QLogMessMapWidget map(records, c.kind, 0, 100, 0);
            map.resize(c.width, 20);
            map.setRangeWidth(0);
            const int p = c.width - 2;
            // Columns are two pixels wide, except on a log file's map with at least as many
            // messages as inner pixels: 31 messages against 20 or 21. With two-pixel columns the
            // last pair starts at pixel 19 for both widths: 20 - 0 - 1 and 21 - 1 - 1.
            const int step = c.kind == QLogMessMapWidget::AllMessages || c.earlier + 1 < p ? 2 : 1;
            const int lastColumn = step == 1 ? p - 1 : p - p % 2 - 1;
            EXPECT_TRUE(isColour(map.grab().toImage(), lastColumn, 1, Qt::red))
                << "kind " << c.kind << ", width " << c.width << ", " << c.earlier + 1
                << " messages, the last at 100 s + " << ms << " ms";
        }
    }
}

// Log file i owns rows 2i + 1 and 2i + 2, so 600 starts at row 1201, and 601 files need 2 * 601 +
// 2 pixels with the frame. Row 10 belongs to log file 4, which has no record and stays grey.
TEST(MapPainting, AllMessagesMapGivesEachLogFileItsRowsOfAnyHeight) {
    CLogMesRecords records;
    records.push_back(record(LogMesWarning, 1000, 1));
    records.push_back(record(LogMesError, 2000, 1));
    records.push_back(record(LogMesInfo, 3000, 0));
    // Log file 600 lies below the 1026 pixels a fixed table of 1024 rows could serve.
    records.push_back(record(LogMesWarning, 4000, 600));
    records.push_back(record(LogMesError, 4500, 600));
    QLogMessMapWidget map(records, QLogMessMapWidget::AllMessages, 0, 1000, 0);
    map.resize(202, 2 * 601 + 2);
    map.setRangeWidth(0);
    const QImage image = map.grab().toImage();
    EXPECT_TRUE(isColour(image, 1, 3, Qt::red));  // log file 1: rows 3 and 4
    EXPECT_TRUE(isColour(image, 2, 4, Qt::red));
    EXPECT_TRUE(isColour(image, 1, 1, QColor(0x51, 0xAB, 0x43)));  // log file 0: rows 1 and 2
    EXPECT_TRUE(isColour(image, 1, 1201, Qt::red));                // log file 600
    EXPECT_TRUE(isColour(image, 1, 10, Qt::gray));
}

// The list changes under a map that has already painted it. Growth must keep the red at pixel 1
// and add yellow at 17; after clear() the list is shorter than what was painted, so the old marks
// must vanish rather than linger.
TEST(MapPainting, ARecordListThatGrowsIsPaintedOnAndOneThatShrinksAgain) {
    CLogMesRecords records;
    records.push_back(record(LogMesError, 1000));
    QLogMessMapWidget map(records, QLogMessMapWidget::LogFileMessages, 0, 1000, 0);
    map.resize(202, 20);
    map.setRangeWidth(0);
    EXPECT_TRUE(isColour(map.grab().toImage(), 1, 10, Qt::red));
    // A normal message later in the same column does not paint over the error.
    records.push_back(record(LogMesInfo, 2000));
    records.push_back(record(LogMesWarning, 90000));
    QImage image = map.grab().toImage();
    EXPECT_TRUE(isColour(image, 1, 10, Qt::red));
    EXPECT_TRUE(isColour(image, 17, 10, Qt::yellow));
    records.clear();
    records.push_back(record(LogMesInfo, 90000));
    image = map.grab().toImage();
    EXPECT_TRUE(isColour(image, 1, 10, Qt::gray));
    EXPECT_TRUE(isColour(image, 17, 10, QColor(0x51, 0xAB, 0x43)));
}

TEST(MapPainting, ACounterGraphDrawsBarsScaledToItsTop) {
    CLogMesRecords records;
    for (int i = 0; i < 4; ++i) {
        StLogMesProps r = record(LogMesPerfStats, (100 + i * 100) * 1000);
        r.counterID = 9;
        r.color = 0x3366CC;
        r.callCount = 50 * 5;  // 50 per second: the top is 60
        r.period = 5;
        records.push_back(r);
    }
    QLogMessMapWidget graph(records, QLogMessMapWidget::CounterGraph, 0, 1000, 9);
    EXPECT_EQ(graph.scaleTop(), 60u);
    graph.resize(202, 64);
    graph.setRangeWidth(0);
    const QImage image = graph.grab().toImage();
    // Record at 100 s falls into the column at pixel 19; the bar is 62 * 50 / 60 = 52 high.
    const int h = 62;
    // The exact height is 51.67 and rounds up to 52, so the bar starts at row 62 - 52 = 10, and
    // row 8 lies above it.
    const int bar = 52;
    EXPECT_TRUE(isColour(image, 19, h - bar, QColor(0x33, 0x66, 0xCC)));
    EXPECT_FALSE(isColour(image, 19, h - bar - 2, QColor(0x33, 0x66, 0xCC)));
    EXPECT_NE(image.pixelColor(19, h - 5).rgb(), QColor(Qt::gray).rgb()) << "filled below";
}

// Widths 0 to 2 leave no inner pixel once the frame is taken, and 500..500 is a range of zero
// length. Painting, pressing, dragging and hovering must all cope with such a divisor and leave
// the value at the minimum.
TEST(MapPainting, AMapWithoutSizeOrRangeIsSafe) {
    CLogMesRecords records;
    records.push_back(record(LogMesError, 1000));
    for (const auto& [width, minimum, maximum] :
         {std::tuple{0, 0, 1000}, std::tuple{1, 0, 1000}, std::tuple{2, 0, 1000},
          std::tuple{100, 500, 500}}) {
        QLogMessMapWidget map(records, QLogMessMapWidget::AllMessages, minimum, maximum, 0);
        map.resize(width, 20);
        map.setRangeWidth(10);
        (void)map.grab();
        mouse(map, QEvent::MouseButtonPress, 1, Qt::LeftButton);
        mouse(map, QEvent::MouseMove, 3, Qt::LeftButton);
        mouse(map, QEvent::MouseButtonRelease, 3, Qt::NoButton);
        mouse(map, QEvent::MouseMove, 4, Qt::NoButton);
        EXPECT_EQ(map.value(), minimum);
    }
}

}  // namespace
}  // namespace vesk::diag
