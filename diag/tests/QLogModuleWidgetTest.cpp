#include "LogDbFixture.h"
#include "QtPrinters.h"

#include "diag/LogsFolderScan.h"
#include "diag/ModuleTabRules.h"
#include "diag/QLogMessMapWidget.h"
#include "diag/QLogModuleWidget.h"

#include "testing/TempDir.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vesk::diag {
namespace {

using test::CLogDbFixture;
using test::wallClockMs;

const QDate kDay(2017, 6, 1);

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

std::int64_t at(int h, int m, int s = 0) {
    return wallClockMs(kDay, QTime(h, m, s));
}

// A program folder whose "Logs" holds one day of module Camera: log file Alpha with 400
// messages a minute apart from 08:00, Beta with 300 from 08:00:30.
class QLogModuleWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        _context.requestExit = [this](int code) { _exits.push_back(code); };
        _context.maxDaysToShow = [] { return 7; };
    }
    void TearDown() override { EXPECT_TRUE(_boxes.shown().empty()); }

    std::unique_ptr<CLogDbFixture> db(const char* module) {
        const QString day =
            _context.programDir + "/Logs/" + QLocale::c().toString(kDay, "yyyy-MMM-dd");
        EXPECT_TRUE(QDir().mkpath(day));
        return std::make_unique<CLogDbFixture>((day + "/" + module + ".ldb").toStdString());
    }
    void writeCamera() {
        auto camera = db("Camera");
        camera->logFile(1, "Alpha", QString::fromUtf8("Первый"));
        camera->logFile(2, "Beta", QString::fromUtf8("Второй"));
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
        EXPECT_EQ(scanLogsFolder(_context), ScanResult::Ok);
        auto tab = std::make_unique<QLogModuleWidget>(module, nullptr, _context);
        tab->resize(size);
        tab->show();
        EXPECT_TRUE(loaded(*tab));
        return tab;
    }
    static bool loaded(QLogModuleWidget& tab) {
        return waitFor([&] {
            return tab.mapWidget() && !tab.isReloading() && tab.selectedLogFileRow() == 0 &&
                   tab.model().rowCount() > 0;
        });
    }
    template <typename T>
    static T* child(QLogModuleWidget& tab, const char* name) {
        T* widget = tab.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    std::vector<int> _exits;
};

TEST_F(QLogModuleWidgetTest, TheFormAsDescribedBeforeAnythingIsLoaded) {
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
    EXPECT_EQ(tab->minTime(), at(8, 0) / 1000 - 1);
    EXPECT_EQ(tab->maxTime(), at(14, 39) / 1000);
    // The width box offers what fits the range and the map; the second item is chosen.
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    QStringList offered;
    for (const auto& choice :
         periodWidthChoices(tab->maxTime() - tab->minTime(), tab->mapWidget()->width()))
        offered.append(choice.text);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    EXPECT_EQ(shown, offered);
    ASSERT_GE(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 1);
    const int width = combo->currentData().toInt();
    EXPECT_EQ(tab->mapWidget()->rangeWidth(), width);
    EXPECT_EQ(tab->rangeEnd(), tab->maxTime());
    EXPECT_EQ(tab->rangeBegin(), tab->maxTime() - width);

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    ASSERT_EQ(files->rowCount(), 2);
    EXPECT_EQ(qobject_cast<QLabel*>(files->cellWidget(0, 0))->text(), " Alpha");
    EXPECT_EQ(qobject_cast<QLabel*>(files->cellWidget(1, 0))->text(), " Beta");
    EXPECT_TRUE(qobject_cast<QLabel*>(files->cellWidget(0, 0))->font().bold());
    EXPECT_EQ(tab->model().logFileName(), "Alpha");
    EXPECT_EQ(child<QLabel>(*tab, "labelLogFileNameAndDescr")->text(),
              QString::fromUtf8("<B>Alpha</B>  -  <FONT COLOR='navy'>Первый</FONT>"));
    EXPECT_FALSE(child<QWidget>(*tab, "tableLogMessages")->isHidden());
    EXPECT_FALSE(child<QWidget>(*tab, "labelDivTime")->isHidden());

    // The message table: 3 columns, the message column takes what the others leave.
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    EXPECT_EQ(messages->columnWidth(0), 122);
    EXPECT_EQ(messages->columnWidth(1), messages->width() - 183);
    EXPECT_EQ(messages->columnWidth(2), 45);
}

TEST_F(QLogModuleWidgetTest, AClickOnALogFileMapShowsThatFileScrolledToTheTimeClicked) {
    writeCamera();
    auto tab = openTab("Camera");
    // The whole range as the period.
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    combo->setCurrentIndex(combo->count() - 1);
    ASSERT_TRUE(loaded(*tab));
    EXPECT_EQ(tab->rangeBegin(), tab->minTime());
    EXPECT_EQ(tab->rangeEnd(), tab->maxTime());

    auto* files = child<QTableWidget>(*tab, "tableLogFiles");
    auto* beta = qobject_cast<QLogMessMapWidget*>(files->cellWidget(1, 1));
    ASSERT_NE(beta, nullptr);
    ASSERT_GT(beta->width(), 100);
    const int x = beta->width() * 3 / 5;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), beta->mapToGlobal(QPoint(x, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(beta, &press);
    ASSERT_TRUE(waitFor([&] { return !tab->isReloading(); }));

    EXPECT_EQ(tab->selectedLogFileRow(), 1);
    EXPECT_EQ(tab->model().logFileName(), "Beta");
    const int clicked = beta->value();
    // Beta's rows come a minute apart from 08:00:30: the last one not later than the time.
    const int expected = static_cast<int>((clicked - at(8, 0, 30) / 1000) / 60);
    ASSERT_GT(expected, 128) << "the row lies beyond the rows handed out first";
    EXPECT_GT(tab->model().rowCount(), expected);
    auto* messages = child<QTableView>(*tab, "tableLogMessages");
    EXPECT_EQ(messages->verticalScrollBar()->value(), expected);
    EXPECT_EQ(tab->model().rows()[static_cast<std::size_t>(expected)].dateTime / 1000 / 60,
              (at(8, 0, 30) / 1000 + expected * 60) / 60);
    // The selected map now carries the slider of the rows in view.
    EXPECT_TRUE(beta->sliderShown());
    EXPECT_FALSE(qobject_cast<QLogMessMapWidget*>(files->cellWidget(0, 1))->sliderShown());
    EXPECT_FALSE(qobject_cast<QLabel*>(files->cellWidget(0, 0))->font().bold());
    EXPECT_TRUE(qobject_cast<QLabel*>(files->cellWidget(1, 0))->font().bold());
}

TEST_F(QLogModuleWidgetTest, AReloadAskedForWhileOneRunsRunsAfterIt) {
    writeCamera();
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    QLogModuleWidget tab("Camera", nullptr, _context);
    auto* files = child<QTableWidget>(tab, "tableLogFiles");
    bool asked = false;
    int rowsWhenAsked = -1;
    bool reloadingWhenAsked = false;
    // The tab shown again (or a rescan) while the messages of all days are read.
    QObject::connect(&tab.model(), &QLogMessModel::updatedAllLogMesPropsList, [&] {
        if (asked)
            return;
        asked = true;
        reloadingWhenAsked = tab.isReloading();
        tab.updateDateTimeRange();
        rowsWhenAsked = files->rowCount();
    });
    tab.resize(1000, 800);
    tab.updateDateTimeRange();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(reloadingWhenAsked);
    EXPECT_EQ(rowsWhenAsked, 0) << "the second reload ran inside the first";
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
    ASSERT_TRUE(waitFor([&] { return tab->mapWidget()->width() == 2; }));
    tab->updateRangeWidthComboBox();
    auto* combo = child<QComboBox>(*tab, "comboDateRangeWidth");
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QString::fromUtf8("Всё время"));
    tab->setupDateTimeRangeWidth();
    EXPECT_EQ(tab->rangeBegin(), tab->minTime());
    tab->setMaximumValue();
    (void)tab->grab();
}

}  // namespace
}  // namespace vesk::diag
