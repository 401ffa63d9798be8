/*
 * Exercises QLogModuleWidget against real log databases that each loading test writes into a
 * temporary program folder. Data goes from CLogDbFixture into a module's file, through
 * scanLogsFolder into the shared viewer context, and from there into the tab, whose labels, tables
 * and maps are looked up by object name and compared with times computed from the messages
 * written. Messages have to be written before the folder is scanned, and checks on a shown tab
 * wait for its reload to finish. User input is imitated with mouse and wheel events sent straight
 * to the widgets. The fixture fails a test in which a message box was reported.
 */
#include "LogDbFixture.h"
#include "diag/rules/tests/QtPrinters.h"

#include "diag/QLogMessMapWidget.h"
#include "diag/QLogModuleWidget.h"
#include "diag/rules/LogsFolderScan.h"
#include "diag/rules/ModuleTabRules.h"

#include "testing/EventLoopWait.h"
#include "testing/TempDir.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace vesk::diag {
namespace {

using test::CLogDbFixture;
using test::storedText;
using test::wallClockMs;
using ::vesk::test::waitFor;

// The day folder's name and the message times both come from this date, so the messages always lie
// in the folder of their own day.
const QDate kDay(2017, 6, 1);

// Gives milliseconds, while the tab's range and the maps' values are in whole seconds; hence the
// division by 1000 wherever the two are compared.
std::int64_t at(int h, int m, int s = 0) {
    return wallClockMs(kDay, QTime(h, m, s));
}

// A program folder whose "Logs" holds one day of module Camera: log file Alpha with 400
// messages a minute apart from 08:00, Beta with 300 from 08:00:30.
class QLogModuleWidgetTest : public ::testing::Test {
protected:
    // The context keeps a pointer to _boxes and a lambda holding this, so a tab built on it must
    // be gone before the fixture is. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        // A request to exit is written down instead of being carried out, so it cannot end the
        // test process.
        _context.requestExit = [this](int code) { _exits.push_back(code); };
        _context.maxDaysToShow = [] { return 7; };
    }
    // Runs after each test, so a box reported anywhere during loading or clicking fails the test
    // even when its own checks pass.
    void TearDown() override { EXPECT_TRUE(_boxes.shown().empty()); }

    // Creates the day folder if needed and opens one database per module in it. The C locale fixes
    // the month's name whatever the machine's language: the folder here is Logs/2017-Jun-01, and
    // the module Camera becomes Camera.ldb.
    std::unique_ptr<CLogDbFixture> db(const char* module) {
        const QString day =
            _context.programDir + "/Logs/" + QLocale::c().toString(kDay, "yyyy-MMM-dd");
        EXPECT_TRUE(QDir().mkpath(day));
        return std::make_unique<CLogDbFixture>((day + "/" + module + ".ldb").toStdString());
    }
    // Alpha's last message is 399 minutes after 08:00, at 14:39, and Beta's is 299 minutes after
    // 08:00:30, at 12:59:30. The end of the module's range is therefore set by Alpha alone.
    void writeCamera() {
        auto camera = db("Camera");
        camera->logFile(1, "Alpha", QString::fromUtf8("Первый"));
        camera->logFile(2, "Beta", QString::fromUtf8("Второй"));
        // The 700 inserts share one transaction instead of being committed one by one.
        camera->exec("BEGIN;");
        for (int i = 0; i < 400; ++i)
            camera->textMessage(1, i % 7 == 3 ? LogMesWarning : LogMesInfo, at(8, 0) + i * 60000,
                                QString("alpha %1").arg(i));
        for (int i = 0; i < 300; ++i)
            camera->textMessage(2, i % 5 == 0 ? LogMesError : LogMesSuccess,
                                at(8, 0, 30) + i * 60000, QString("beta %1").arg(i));
        camera->exec("COMMIT;");
    }
    // A shown tab of the module, loaded.
    std::unique_ptr<QLogModuleWidget> openTab(const char* module, QSize size = {1000, 800}) {
        // The folder is scanned here, so a test writes its messages before it calls this. The
        // checks are EXPECT because ASSERT needs a function returning void; a tab that did not
        // load is still returned, with the failure recorded.
        EXPECT_EQ(scanLogsFolder(_context), ScanResult::Ok);
        auto tab = std::make_unique<QLogModuleWidget>(module, nullptr, _context);
        tab->resize(size);
        tab->show();
        EXPECT_TRUE(loaded(*tab));
        return tab;
    }
    // Waits until the map exists, no reload is running, the first log file is selected and the
    // model has handed out a row. The map is tested first because it is null before the first
    // load. A module without messages would never meet the last condition.
    static bool loaded(QLogModuleWidget& tab) {
        return waitFor([&] {
            return tab.mapWidget() && !tab.isReloading() && tab.selectedLogFileRow() == 0 &&
                   tab.model().rowCount() > 0;
        });
    }
    // Finds a widget of the form by its object name. A wrong name or type is recorded as a failure
    // and gives null, which callers use without a check of their own.
    template <typename T>
    static T* child(QLogModuleWidget& tab, const char* name) {
        T* widget = tab.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Declared first and so destroyed last: the folder is still there while the other members go
    // away.
    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    std::vector<int> _exits;
};

TEST_F(QLogModuleWidgetTest, TheFormAsDescribedBeforeAnythingIsLoaded) {
    // No folder is scanned and no reload is asked for, so what is checked here comes from the
    // constructor alone.
    QLogModuleWidget tab("Camera", nullptr, _context);
    EXPECT_EQ(tab.objectName(), "LogModuleWidget");
    EXPECT_EQ(tab.windowTitle(), "Form");
    EXPECT_EQ(tab.mapWidget(), nullptr);
    EXPECT_EQ(child<QLabel>(tab, "labelDateRange")->text(),
              QString::fromUtf8("Период выборки лог-файлов:"));
    EXPECT_EQ(child<QLabel>(tab, "labelDateRangeSize")->text(),
              QString::fromUtf8("Ширина периода:"));
    EXPECT_EQ(child<QComboBox>(tab, "comboDateRangeWidth")->maximumWidth(), 80);
    EXPECT_EQ(child<QWidget>(tab, "widgetDateRangeSelector")->height(), 32);
    EXPECT_EQ(child<QPushButton>(tab, "buttonMinDate")->maximumWidth(), 50);
    // isHidden() tells whether the widget itself was hidden. isVisible() would be false for every
    // child here, because the tab is never shown.
    EXPECT_TRUE(child<QWidget>(tab, "frameFind")->isHidden());
    EXPECT_TRUE(child<QWidget>(tab, "labelDivTime")->isHidden());
    EXPECT_TRUE(child<QWidget>(tab, "tableLogMessages")->isHidden());
    EXPECT_TRUE(child<QWidget>(tab, "tableLogFilePerfCounters")->isHidden());
    auto* files = child<QTableWidget>(tab, "tableLogFiles");
    EXPECT_EQ(files->horizontalHeaderItem(0)->text(), QString::fromUtf8("Лог-файлы"));
    EXPECT_EQ(files->horizontalHeaderItem(1)->text(), QString::fromUtf8("Карты лог-сообщений"));
    auto* pages = child<QTabWidget>(tab, "tabWidgetLogMessages");
    EXPECT_EQ(pages->tabText(0), QString::fromUtf8("Лог-сообщения"));
    EXPECT_EQ(pages->tabText(1), QString::fromUtf8("Графики счётчиков"));
    EXPECT_EQ(pages->tabPosition(), QTabWidget::South);
    EXPECT_TRUE(child<QWidget>(tab, "tableLogMessages")
                    ->toolTip()
                    .startsWith(QString::fromUtf8("<B>Цвет фона лог-сообщений:</B>")));
    // No range yet: the period slots do nothing.
    tab.updateSelectedDateTimeRange();
    tab.setupDateTimeRangeWidth();
    tab.scrollLogMessTableToRangeOnMap(100);
    EXPECT_EQ(tab.rangeBegin(), 0);
}

TEST_F(QLogModuleWidgetTest, LoadsTheNewestPeriodAndTheFirstLogFile) {
    writeCamera();
    auto tab = openTab("Camera");
    // The range begins one second before the first message, at 07:59:59, and ends in the second of
    // the last one, 14:39:00.
    EXPECT_EQ(tab->minTime(), at(8, 0) / 1000 - 1);
    EXPECT_EQ(tab->maxTime(), at(14, 39) / 1000);
    // The width box offers what fits the range and the map; the second item is chosen.
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    QStringList offered;
    // The expected items are computed from the map's real width, so the check holds whatever width
    // the layout gives on this platform.
    for (const auto& choice :
         periodWidthChoices(tab->maxTime() - tab->minTime(), tab->mapWidget()->width()))
        offered.append(choice.text);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    EXPECT_EQ(shown, offered);
    // The last item is the whole range, so with three items or more the second one is a real,
    // shorter width.
    ASSERT_GE(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 1);
    const int width = combo->currentData().toInt();
    EXPECT_EQ(tab->mapWidget()->rangeWidth(), width);
    EXPECT_EQ(tab->rangeEnd(), tab->maxTime());
    // The period is laid against the end of the range, so a freshly opened tab shows the newest
    // messages and not the oldest.
    EXPECT_EQ(tab->rangeBegin(), tab->maxTime() - width);

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    ASSERT_EQ(files->rowCount(), 2);
    EXPECT_EQ(qobject_cast<QLabel*>(files->cellWidget(0, 0))->text(), " Alpha");
    EXPECT_EQ(qobject_cast<QLabel*>(files->cellWidget(1, 0))->text(), " Beta");
    // The bold name marks the selected log file, which after a load is the one in row 0.
    EXPECT_TRUE(qobject_cast<QLabel*>(files->cellWidget(0, 0))->font().bold());
    EXPECT_EQ(tab->model().logFileName(), "Alpha");
    EXPECT_EQ(child<QLabel>(*tab, "labelLogFileNameAndDescr")->text(),
              QString::fromUtf8("<B>Alpha</B>  -  <FONT COLOR='navy'>Первый</FONT>"));
    EXPECT_FALSE(child<QWidget>(*tab, "tableLogMessages")->isHidden());
    EXPECT_FALSE(child<QWidget>(*tab, "labelDivTime")->isHidden());

    // The message table: 3 columns, the message column takes what the others leave.
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    EXPECT_EQ(messages->columnWidth(0), 122);
    // Of the 183 pixels kept back, 122 + 45 = 167 are the two other columns. A table 900 pixels
    // wide gives the message column 717.
    EXPECT_EQ(messages->columnWidth(1), messages->width() - 183);
    EXPECT_EQ(messages->columnWidth(2), 45);
}

// Whether `map` marks an error in one of its last three columns at pixel row y: red, or red
// under the slider's shade.
bool errorMarkedAtTheEnd(QLogMessMapWidget& map, int y) {
    const QImage image = map.grab().toImage();
    // The outermost column is left out: a map 100 pixels wide is searched at x = 96, 97 and 98.
    // The lower bound of 1 does the same on the left, and a map of two pixels or less has no
    // column to search, which gives false.
    const int p = map.width() - 2;
    for (int x = std::max(1, p - 2); x <= p; ++x) {
        const QColor c = image.pixelColor(x, y);
        // Limits instead of an exact colour, so that red darkened by the slider still counts,
        // while grey or white, with green and blue as high as red, does not.
        if (c.red() >= 150 && c.green() <= 60 && c.blue() <= 60)
            return true;
    }
    return false;
}

// A module's newest messages lie in the last second of its range, after that second's start:
// they are read into the newest period and into "all time", and marked on the maps.
TEST_F(QLogModuleWidgetTest, TheNewestMessagesAreInEveryPeriodThatEndsWithTheirSecond) {
    // The start, the middle and the end of a second, with the neighbours of the first two: cutting
    // or rounding milliseconds to seconds goes wrong at different ones of these. Each value gets a
    // module of its own, so that no database holds messages of another round.
    for (const int ms : {0, 1, 499, 500, 999}) {
        const QString module = QString("End%1").arg(ms);
        std::vector<std::int64_t> times;
        {
            // The braces end the fixture's life before the tab is opened on the same file.
            auto file = db(module.toUtf8().constData());
            file->logFile(1, "Alpha", "ends");
            file->exec("BEGIN;");
            for (int i = 0; i < 120; ++i) {
                // Every time written is also kept here, and the expected row counts are taken from
                // this list.
                times.push_back(at(8, 0) + i * 60000);
                file->textMessage(1, LogMesInfo, times.back(), QString("minute %1").arg(i));
            }
            // The last three in the last second, the very last at 10:00:05 + ms.
            for (int k = 2; k >= 0; --k) {
                // For ms = 500 the three lie at 498, 499 and 500; for ms = 0 they are all clamped
                // to 0 and share one time. "last 3" must then still come last, so messages of
                // equal time have to keep the order in which they were written.
                times.push_back(at(10, 0, 5) + std::max(0, ms - k));
                file->textMessage(1, LogMesError, times.back(), QString("last %1").arg(3 - k));
            }
            file->exec("COMMIT;");
        }
        auto tab = openTab(module.toUtf8().constData());
        ASSERT_TRUE(tab) << module.toStdString();
        auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
        ASSERT_GE(combo->count(), 2);
        // A period that fails ends its own check only: every one is reported.
        auto checkPeriod = [&](int item) {
            const std::string what =
                module.toStdString() + ", " + combo->itemText(item).toStdString();
            // The load has already chosen item 1, and setting a combo box to the index it has
            // emits no change, so there would be no reload to wait for.
            if (combo->currentIndex() != item) {
                combo->setCurrentIndex(item);
                ASSERT_TRUE(loaded(*tab)) << what;
            }
            // Widened before the multiplication: seconds since 1970 times 1000 do not fit into 32
            // bits.
            const std::int64_t from = std::int64_t(tab->rangeBegin()) * 1000;
            // There is no upper limit in the count: the period ends with the second of the newest
            // message, and all of that second belongs to it.
            const auto inPeriod = static_cast<std::size_t>(
                std::count_if(times.begin(), times.end(), [&](auto t) { return t >= from; }));
            const CLogMesRows& rows = tab->model().rows();
            ASSERT_EQ(rows.size(), inPeriod) << what;
            EXPECT_EQ(rows.dateTime(rows.size() - 1), times.back()) << what;
            const std::span<const std::uint8_t> text = rows.text(rows.size() - 1);
            EXPECT_TRUE(std::string(text.begin(), text.end()).starts_with("last 3")) << what;
            // The table's rows and the records behind the map are checked separately, as one could
            // lose the last second while the other keeps it.
            const CLogMesRecordsView map = tab->model().logFileMesMap("Alpha");
            ASSERT_EQ(map.size(), inPeriod) << what;
            EXPECT_EQ(map.dateTime(map.size() - 1), times.back()) << what;

            auto* files = child<QTableWidget>(*tab, "tableLogFiles");
            auto* alphaMap = qobject_cast<QLogMessMapWidget*>(files->cellWidget(0, 1));
            ASSERT_NE(alphaMap, nullptr) << what;
            EXPECT_TRUE(errorMarkedAtTheEnd(*alphaMap, 1)) << what << ": the log file's map";
            EXPECT_TRUE(errorMarkedAtTheEnd(*tab->mapWidget(), 1)) << what << ": the strip";
        };
        // The width chosen on loading and the whole range. With two items in the box both are item
        // 1, which is then checked twice.
        for (const int item : {1, combo->count() - 1})
            checkPeriod(item);
    }
}

// A range too short for any width offers "Всё время" alone, and that is the width chosen.
TEST_F(QLogModuleWidgetTest, AShortRangeShowsTheOneWidthItOffers) {
    {
        auto file = db("Short");
        file->logFile(1, "Alpha", "short");
        // From the first message to the last is nine minutes, 09:00 to 09:09.
        for (int i = 0; i < 10; ++i)
            file->textMessage(1, LogMesInfo, at(9, i), QString("minute %1").arg(i));
    }
    auto tab = openTab("Short");
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8("Всё время"));
    // A width of 0 stands for the whole range, as the two checks of the period's ends show.
    EXPECT_EQ(tab->mapWidget()->rangeWidth(), 0);
    EXPECT_EQ(tab->rangeBegin(), tab->minTime());
    EXPECT_EQ(tab->rangeEnd(), tab->maxTime());
    EXPECT_EQ(tab->model().rows().size(), 10u);
    // Filled again (a resize): still chosen.
    tab->resize(900, 800);
    // The resize works through the event loop, so the test waits for the new width and for a
    // reload it may have started. The box is then filled once more by a direct call.
    ASSERT_TRUE(waitFor([&] { return tab->width() == 900 && !tab->isReloading(); }));
    tab->updateRangeWidthComboBox();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8("Всё время"));
}

TEST_F(QLogModuleWidgetTest, AClickOnALogFileMapShowsThatFileScrolledToTheTimeClicked) {
    writeCamera();
    auto tab = openTab("Camera");
    // The whole range as the period.
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    // The last item is the whole range. It makes the map run from 07:59:59 to 14:39, so that the
    // click below falls well inside Beta's messages.
    combo->setCurrentIndex(combo->count() - 1);
    ASSERT_TRUE(loaded(*tab));
    EXPECT_EQ(tab->rangeBegin(), tab->minTime());
    EXPECT_EQ(tab->rangeEnd(), tab->maxTime());

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    auto* beta = qobject_cast<QLogMessMapWidget*>(files->cellWidget(1, 1));
    ASSERT_NE(beta, nullptr);
    ASSERT_GT(beta->width(), 100);
    // Three fifths of the 23941 seconds is 14364 seconds, a time near 11:59:23. That is 14333
    // seconds after Beta's first message, and 14333 / 60 rounds down to row 238: past the rows
    // handed out first and before Beta's last row, 299.
    const int x = beta->width() * 3 / 5;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), beta->mapToGlobal(QPoint(x, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() runs the handler before it returns, so a reload started directly by the click is
    // already under way when the wait begins.
    QCoreApplication::sendEvent(beta, &press);
    ASSERT_TRUE(waitFor([&] { return !tab->isReloading(); }));

    EXPECT_EQ(tab->selectedLogFileRow(), 1);
    EXPECT_EQ(tab->model().logFileName(), "Beta");
    // The time is read back from the map instead of being computed from x, so the rounding of
    // pixels to seconds does not enter the expected row.
    const int clicked = beta->value();
    // Beta's rows come a minute apart from 08:00:30: the last one not later than the time.
    const int expected = static_cast<int>((clicked - at(8, 0, 30) / 1000) / 60);
    ASSERT_GT(expected, 128) << "the row lies beyond the rows handed out first";
    EXPECT_GT(tab->model().rowCount(), expected);
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    // The row is at the top of the table.
    EXPECT_EQ(messages->rowAt(0), expected);
    EXPECT_EQ(messages->rowViewportPosition(expected), 0);
    // Compared in whole minutes, since Beta's rows are exactly one minute apart.
    EXPECT_EQ(tab->model().rows()[static_cast<std::size_t>(expected)].dateTime / 1000 / 60,
              (at(8, 0, 30) / 1000 + expected * 60) / 60);
    // The selected map now carries the slider of the rows in view.
    EXPECT_TRUE(beta->sliderShown());
    EXPECT_FALSE(qobject_cast<QLogMessMapWidget*>(files->cellWidget(0, 1))->sliderShown());
    EXPECT_FALSE(qobject_cast<QLabel*>(files->cellWidget(0, 0))->font().bold());
    EXPECT_TRUE(qobject_cast<QLabel*>(files->cellWidget(1, 0))->font().bold());
}

TEST_F(QLogModuleWidgetTest, AClickAtTheEndOfABigLogFilesMapHandsOutItsRowsInOneInsertion) {
    // One message a second puts Alpha's last at 7999 seconds after 08:00, which is 10:13:19.
    constexpr int kRows = 8000;
    auto module = db("Big");
    module->logFile(1, "Alpha", "big");
    module->logFile(2, "Beta", "small");
    module->exec("BEGIN;");
    for (int i = 0; i < kRows; ++i)
        module->textMessage(1, LogMesInfo, at(8, 0) + i * 1000, QString("row %1").arg(i % 50));
    module->textMessage(2, LogMesInfo, at(8, 0), "beta");
    // Stretches the module's range past Alpha's end, so a click near the right edge means a time
    // after Alpha's last row.
    module->textMessage(2, LogMesInfo, at(10, 20), "beta");
    module->exec("COMMIT;");
    auto tab = openTab("Big");
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    combo->setCurrentIndex(combo->count() - 1);
    ASSERT_TRUE(loaded(*tab));
    ASSERT_EQ(tab->model().logFileName(), "Alpha");
    // A precondition of the test: at most two blocks are handed out before the click, so nearly
    // all the rows are still to come.
    ASSERT_LE(tab->model().rowCount(), 2 * QLogMessModel::FetchStep);

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    auto* alpha = qobject_cast<QLogMessMapWidget*>(files->cellWidget(0, 1));
    ASSERT_NE(alpha, nullptr);
    int insertions = 0;
    // Connected after the load, so the insertions made while loading are not counted.
    QObject::connect(&tab->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    const int x = alpha->width() - 3;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), alpha->mapToGlobal(QPoint(x, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(alpha, &press);
    ASSERT_TRUE(waitFor([&] { return !tab->isReloading(); }));

    // The rows up to the time clicked, in whole blocks, came in one insertion, and the last
    // row not later than that time is at the top.
    const int clicked = alpha->value();
    // With the click at about 10:19 the quotient is beyond the last row, and the minimum caps it
    // at 7999, the last message not later than the time clicked.
    const int expected = static_cast<int>(
        std::min<std::int64_t>((std::int64_t(clicked) * 1000 - at(8, 0)) / 1000, kRows - 1));
    ASSERT_GT(expected, kRows / 2);
    EXPECT_EQ(insertions, 1);
    // The model hands out rows in blocks of FetchStep, and the last block may be short. Any other
    // count would mean that a block was cut at the wanted row.
    EXPECT_TRUE(tab->model().rowCount() % QLogMessModel::FetchStep == 0 ||
                static_cast<std::size_t>(tab->model().rowCount()) == tab->model().rows().size());
    EXPECT_GT(tab->model().rowCount(), expected);
    // Upper limit: the wanted row may bring the rest of its block with it, but not a further
    // block.
    EXPECT_LE(tab->model().rowCount(), expected + 1 + QLogMessModel::FetchStep);
    EXPECT_EQ(messages->rowAt(0), expected);
}

// Counts the rows whose height the message table asks the delegate for.
class CFitCounter : public QLogMessDelegate {
public:
    // The table asks for this size when it fits a row to its contents. The set holds a row once
    // however many columns are asked for or however often, so rows() is the number of different
    // rows fitted since reset().
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        _rows.insert(index.row());
        return QLogMessDelegate::sizeHint(option, index);
    }
    std::size_t rows() const { return _rows.size(); }
    void reset() { _rows.clear(); }

private:
    // Mutable because sizeHint() is const and still has to record the row.
    mutable std::set<int> _rows;
};

// Drags the handle between the log files and the messages to `y` of the splitter, as the
// mouse does.
void dragSplitter(QSplitter& splitter, int y) {
    // Handle 1 lies between the first and the second widget; QSplitter keeps handle 0 hidden.
    QSplitterHandle* handle = splitter.handle(1);
    ASSERT_NE(handle, nullptr);
    const QPoint from = handle->rect().center();
    // The target is given in the splitter's coordinates, but the handle takes its mouse events in
    // its own, so the point is mapped. Its x stays at the handle's middle, as just the height
    // matters.
    const QPoint to = handle->mapFrom(&splitter, QPoint(handle->geometry().center().x(), y));
    // The first button is the one that caused the event, the second argument the set held down
    // after it. A move therefore has no causing button but the left one held, and a release has it
    // the other way round; without the held button the move would not be a drag.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    // Lets the posted layout and paint events run, so that sizes and fitted rows can be read
    // straight after the call.
    QCoreApplication::processEvents();
}

// After a jump to the end of a big log file nearly all its rows are handed out to the table;
// a row's height is fitted only when the row comes into view, also when no row is in view at
// all (the messages pane collapsed, the tab going away): fitting them all took minutes.
TEST_F(QLogModuleWidgetTest, AfterAJumpIntoABigLogFileOnlyRowsInViewAreFitted) {
    constexpr int kRows = 210000;
    auto module = db("Big");
    module->logFile(1, "Alpha", "big");
    module->logFile(2, "Beta", "small");
    module->exec("BEGIN;");
    // Ten messages a second: 210000 rows fill 21000 seconds, up to just before 13:50. Beta's
    // message at 14:00 puts the right end of the map past Alpha's last row.
    for (int i = 0; i < kRows; ++i)
        module->textMessage(1, LogMesInfo, at(8, 0) + i * 100, QString("row %1").arg(i % 50));
    module->textMessage(2, LogMesInfo, at(8, 0), "beta");
    module->textMessage(2, LogMesInfo, at(14, 0), "beta");
    module->exec("COMMIT;");
    module.reset();
    // Outlives the tab, whose table asks it to the end.
    CFitCounter fits;
    auto tab = openTab("Big");
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    combo->setCurrentIndex(combo->count() - 1);
    ASSERT_TRUE(loaded(*tab));
    ASSERT_EQ(tab->model().logFileName(), "Alpha");
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    auto* splitter = child<QSplitter>(*tab, "splitterLogTables");
    // Replaced after the load, so the rows fitted while loading are not counted. The view does not
    // take ownership of the delegate.
    messages->setItemDelegate(&fits);

    // A click at the right end of Alpha's map.
    auto* alpha = qobject_cast<QLogMessMapWidget*>(
        child<QTableWidget>(*tab, "tableLogFiles")->cellWidget(0, 1));
    ASSERT_NE(alpha, nullptr);
    const int x = alpha->width() - 3;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), alpha->mapToGlobal(QPoint(x, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(alpha, &press);
    ASSERT_TRUE(waitFor([&] { return !tab->isReloading(); }));
    // Lets the work posted by the jump finish here, so that it does not count against the first
    // collapse below.
    QCoreApplication::processEvents();
    ASSERT_GE(tab->model().rowCount(), 200000);
    ASSERT_GT(messages->rowAt(0), 190000);
    const int rowHeight = messages->verticalHeader()->defaultSectionSize();
    // The rows that fit into the viewport, plus one cut off at the edge: 400 pixels with rows of
    // 20 give 21. It is worked out anew at each call because the pane's height changes during the
    // test.
    const auto screenful = [&] {
        return static_cast<std::size_t>(messages->viewport()->height() / rowHeight + 1);
    };
    // The number from before any dragging, kept for the moments when the viewport has no height or
    // no longer exists.
    const std::size_t shown = screenful();
    ASSERT_GT(shown, 5u);

    // The messages pane collapsed (no row is in view, none is fitted) and opened again (the
    // rows that come into view are), with the rows jumped to in view and at the top.
    auto collapseAndOpen = [&](const char* where) {
        // The lambda runs twice, and the trace tells which run a failure belongs to.
        SCOPED_TRACE(where);
        fits.reset();
        // A target below the splitter's bottom edge pushes the pane past its minimum height, so it
        // collapses to 0; the next line makes sure that it did.
        dragSplitter(*splitter, splitter->height() + 50);
        ASSERT_EQ(splitter->sizes().value(1, -1), 0);
        // Measured against the rows seen before the drag: with the pane collapsed, screenful()
        // would come down to about one row.
        EXPECT_LE(fits.rows(), shown) << "rows fitted while the pane collapsed";
        fits.reset();
        dragSplitter(*splitter, splitter->height() / 2);
        ASSERT_GT(splitter->sizes().value(1, 0), 0);
        EXPECT_LE(fits.rows(), screenful()) << "rows fitted while the pane opened";
    };
    collapseAndOpen("the rows jumped to in view");
    EXPECT_GT(messages->rowAt(0), 190000);
    messages->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(messages->rowAt(0), 0);
    collapseAndOpen("the first rows in view");

    // The tab made smaller (its rows are fitted again as they come into view), then closed.
    fits.reset();
    tab->resize(1000, 780);
    QCoreApplication::processEvents();
    EXPECT_LE(fits.rows(), screenful()) << "rows fitted while the tab was resized";
    fits.reset();
    tab.reset();
    // The table is destroyed by now, so screenful() can no longer be called and the earlier number
    // is used.
    EXPECT_LE(fits.rows(), shown) << "rows fitted while the tab went away";
}

TEST_F(QLogModuleWidgetTest, AReloadAskedForWhileOneRunsRunsAfterIt) {
    writeCamera();
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    QLogModuleWidget tab("Camera", nullptr, _context);
    auto* files = child<QTableWidget>(tab, "tableLogFiles");
    bool asked = false;
    // Starts at -1, so a signal that never came is not mistaken for a file table with no rows.
    int rowsWhenAsked = -1;
    bool reloadingWhenAsked = false;
    // The tab shown again (or a rescan) while the messages of all days are read.
    QObject::connect(&tab.model(), &QLogMessModel::updatedAllLogMesPropsList, [&] {
        // The second reload sends the signal again, and without this check it would ask for a
        // third, and so on.
        if (asked)
            return;
        asked = true;
        reloadingWhenAsked = tab.isReloading();
        tab.updateDateTimeRange();
        // Read as soon as the inner call has returned. No rows yet means that the request was just
        // noted, and that the running reload goes on without its tables being filled underneath
        // it.
        rowsWhenAsked = files->rowCount();
    });
    tab.resize(1000, 800);
    tab.updateDateTimeRange();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(reloadingWhenAsked);
    EXPECT_EQ(rowsWhenAsked, 0) << "the second reload ran inside the first";
    // There is no waiting here: both the reload and the one asked for inside it have finished by
    // the time updateDateTimeRange() returns.
    EXPECT_FALSE(tab.isReloading());
    EXPECT_EQ(files->rowCount(), 2);
    EXPECT_EQ(tab.selectedLogFileRow(), 0);
    EXPECT_FALSE(tab.model().rows().empty());
}

TEST_F(QLogModuleWidgetTest, NamesDescriptionsAndCounterNamesAreShownAsText) {
    auto module = db("Marked");
    module->logFile(1, "<b>A&B</b>", "<i>x</i> & y");
    module->textMessage(1, LogMesInfo, at(9, 0), "first");
    module->perfMessage(1, at(9, 58), 5, QString::fromUtf8("<Кадры>"), 0x00FF00,
                        {5, 500, 0, 0, 0, 0});
    module->textMessage(1, LogMesInfo, at(10, 0), "last");
    auto tab = openTab("Marked");

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    auto* name = qobject_cast<QLabel*>(files->cellWidget(0, 0));
    ASSERT_NE(name, nullptr);
    // The name in the table is plain text and so shows its markup unchanged. The heading above the
    // messages is built as HTML, so there the same name and description have to arrive escaped.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), " <b>A&B</b>");
    EXPECT_EQ(child<QLabel>(*tab, "labelLogFileNameAndDescr")->text(),
              "<B>&lt;b&gt;A&amp;B&lt;/b&gt;</B>  -  <FONT COLOR='navy'>&lt;i&gt;x&lt;/i&gt; "
              "&amp; y</FONT>");

    auto* counters = child<QTableWidget>(*tab, "tableLogFilePerfCounters");
    ASSERT_EQ(counters->rowCount(), 1);
    auto* graph = qobject_cast<QLogMessMapWidget*>(counters->cellWidget(0, 1));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->scaleTop(), 120u);
    auto* label = qobject_cast<QLabel*>(counters->cellWidget(0, 0));
    ASSERT_NE(label, nullptr);
    // The expected text comes from the function that builds such labels, which would hide an error
    // in it; the two checks that follow pin the escaped name and the colour, 0x00FF00 as #00ff00.
    EXPECT_EQ(label->text(), counterLabelHtml(QString::fromUtf8("<Кадры>"), 0x00FF00, 64, 120));
    EXPECT_TRUE(label->text().contains(QString::fromUtf8("&lt;Кадры&gt;")));
    EXPECT_TRUE(label->text().contains("BGCOLOR='#00ff00'"));
}

TEST_F(QLogModuleWidgetTest, ANarrowTabOrOneNeverLaidOutDividesByNothing) {
    writeCamera();
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    {
        // Loaded before it was ever shown or laid out.
        QLogModuleWidget hidden("Camera", nullptr, _context);
        hidden.updateDateTimeRange();
        hidden.updateRangeWidthComboBox();
        hidden.updateTableWidgetsWidth();
        hidden.resizeVisibleMessRows();
        EXPECT_NE(hidden.mapWidget(), nullptr);
    }
    // A map squeezed to no inner pixels at all.
    auto tab = openTab("Camera");
    tab->mapWidget()->setFixedWidth(2);
    // The layout applies the fixed width through the event loop, and the box must not be filled
    // before the map really has it.
    ASSERT_TRUE(waitFor([&] { return tab->mapWidget()->width() == 2; }));
    tab->updateRangeWidthComboBox();
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QString::fromUtf8("Всё время"));
    tab->setupDateTimeRangeWidth();
    EXPECT_EQ(tab->rangeBegin(), tab->minTime());
    // Nothing is checked afterwards: moving to the maximum and painting at this width just have to
    // run through.
    tab->setMaximumValue();
    (void)tab->grab();
}

// Three messages of 4080 bytes (near the writer's limit), each ending in a marker, between
// short ones; each is taller than the table.
class QLogModuleWidgetLongRowsTest : public QLogModuleWidgetTest,
                                     public ::testing::WithParamInterface<const char*> {
protected:
    static QString longText(int k) {
        const QString marker = QString("MARKER-%1").arg(k);
        QString text;
        // For MARKER-1, of 8 characters, the loop stops at 4075 characters, after "w836 ". These
        // are cut to 4072, and the marker makes the total exactly 4080. The text before the marker
        // then ends in "w8", which does not matter, as the marker is searched for as a substring.
        for (int word = 0; text.size() < 4080 - marker.size() - 1; ++word)
            text += QString("w%1 ").arg(word % 1000);
        text.truncate(4080 - marker.size());
        return text + marker;
    }
    void writeLongRows() {
        auto module = db("Long");
        module->logFile(1, "Alpha", "long messages");
        for (int i = 0; i < 12; ++i) {
            // Rows 1, 5 and 9 are long and carry markers 1, 2 and 3; the test finds them again as
            // 4 * (k - 1) + 1.
            const bool isLong = i % 4 == 1;
            const QString text = isLong ? longText(i / 4 + 1) : QString("short %1").arg(i);
            // Makes sure that the text is stored at its full length. Had the writer shortened it,
            // the marker at its end would be lost and the scrolling below could not find it.
            ASSERT_TRUE(!isLong || storedText(text).size() == 4081);
            module->textMessage(1, LogMesInfo, at(9, 0) + i * 1000, text);
        }
    }
    // The message cell laid out as the delegate lays it out.
    static void layOutMessage(QTableView& view, int row, QTextDocument& doc) {
        // Font, text and width must all be those of the cell: with any of them different the lines
        // break elsewhere, and the marker's place and the row's height come out wrong.
        doc.setDefaultFont(view.font());
        doc.setHtml(view.model()->index(row, 1).data().toString());
        doc.setTextWidth(view.columnWidth(1) + 1);
        (void)doc.size();  // lays the text out
    }
    static int messageHeight(QTableView& view, int row) {
        QTextDocument doc;
        layOutMessage(view, row, doc);
        return static_cast<int>(doc.size().height());
    }
    // Where the marker of row `row` lies in the viewport: the top and bottom of its line.
    static std::pair<int, int> markerLine(QTableView& view, int row, int k) {
        QTextDocument doc;
        layOutMessage(view, row, doc);
        const QTextCursor found = doc.find(QString("MARKER-%1").arg(k));
        EXPECT_FALSE(found.isNull());
        const QTextBlock block = found.block();
        // lineForTextPosition() counts from the start of the block, while the cursor counts from
        // the start of the document, so the block's position is subtracted.
        const QTextLine line =
            found.isNull() || !block.layout()
                ? QTextLine()
                : block.layout()->lineForTextPosition(found.selectionStart() - block.position());
        // A negative top makes markerInView() answer false, so a marker that was not found never
        // counts as seen.
        if (!line.isValid())
            return {-1, -1};
        // Three offsets add up: the row in the viewport, negative once its top is scrolled out,
        // the block in the document and the line in the block. A row at -300, a block at 4 and a
        // line at 310 give a top of 14.
        const int top =
            view.rowViewportPosition(row) +
            static_cast<int>(doc.documentLayout()->blockBoundingRect(block).top() + line.y());
        // Rounded up, so that a line of fractional height is not taken as fully in view while its
        // last pixel is cut off.
        return {top, top + static_cast<int>(std::ceil(line.height()))};
    }
    static bool markerInView(QTableView& view, int row, int k) {
        const auto [top, bottom] = markerLine(view, row, k);
        return top >= 0 && bottom <= view.viewport()->height();
    }
};

TEST_P(QLogModuleWidgetLongRowsTest, EveryLineOfATallRowComesIntoView) {
    writeLongRows();
    auto tab = openTab("Long", {800, 700});
    auto* view = child<QTableView>(*tab, "tableLogMessages");
    QScrollBar* bar = view->verticalScrollBar();
    // Turned into a std::string because the parameter is a const char*, and comparing two of those
    // would compare addresses.
    const bool wheel = std::string(GetParam()) == "wheel";
    auto step = [&] {
        if (wheel) {
            const QPointF at(view->viewport()->width() / 2, view->viewport()->height() / 2);
            // An angle delta of -120 is one notch of an ordinary wheel towards the user, which
            // scrolls down. The pixel delta stays empty, as with a mouse.
            QWheelEvent event(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(view->viewport(), &event);
        } else {
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        }
        // Rows that have just come into view are fitted before the marker is measured again; their
        // new height moves the rows below them.
        QCoreApplication::processEvents();
    };
    ASSERT_EQ(tab->model().rowCount(), 12);
    for (int k = 1; k <= 3; ++k) {
        const int row = 4 * (k - 1) + 1;
        int steps = 0;
        // The view only scrolls down, so the markers are sought from the top row to the bottom
        // one. The limit of 400 steps ends the loop when a marker is skipped over, and the check
        // after it then fails with the step count.
        while (!markerInView(*view, row, k) && steps < 400) {
            step();
            ++steps;
        }
        EXPECT_TRUE(markerInView(*view, row, k))
            << "marker " << k << " after " << steps << " steps, scroll value " << bar->value();
        // The row was fitted to its text (and the grid line) as it came into view, and is
        // taller than the table.
        EXPECT_EQ(view->rowHeight(row), messageHeight(*view, row) + (view->showGrid() ? 1 : 0))
            << "row " << row;
        EXPECT_GT(view->rowHeight(row), view->viewport()->height()) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(WheelAndScrollBar, QLogModuleWidgetLongRowsTest,
                         ::testing::Values("wheel", "scroll bar"), [](const auto& info) {
                             // gtest allows letters, digits and underscores in these names, so
                             // "scroll bar" with its space cannot be used as it is.
                             return std::string(info.param) == "wheel" ? "Wheel" : "ScrollBar";
                         });

}  // namespace
}  // namespace vesk::diag
