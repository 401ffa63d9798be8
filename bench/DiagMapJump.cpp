// The log viewer's jump to the end of a big log file: a module tab showing the whole range
// ("Всё время"), a click at the right end of the map of a log file with 1,000,000 messages,
// timed until the clicked row is in view. Two clicks: on the map of the log file shown (its
// rows are loaded, the table has the first 128; the jump hands out the rows up to the time
// clicked), and on the map of a log file not shown (its rows are read first, then the
// jump). The peer is the model's plain fill of the same rows (loadLogMessages of a model
// without a view), timed in the same rounds; the ratio is the median of the rounds' own
// ratios.
//
// While the click is handled a 5 ms timer measures how long the window goes without
// answering events: the longest gap between two of its ticks (the click and the row in view
// count as ticks).
//
// Then the teardown after such a jump, each step timed until the window answers again: the
// message pane collapsed with the splitter and opened again (once with the rows jumped to in
// view, once scrolled back to the first rows), the tab closed, and the main window closed
// with a tab jumped likewise.
//
// The window is an offscreen one (QT_QPA_PLATFORM=offscreen unless set otherwise).
#include "bench/DiagBenchLogs.h"
#include "diag/MainWindow.h"
#include "diag/QLogMessMapWidget.h"
#include "diag/QLogMessModel.h"
#include "diag/QLogModuleWidget.h"
#include "diag/rules/LogsFolderScan.h"
#include "diag/rules/ModuleTabRules.h"
#include "testing/EventLoopWait.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using bench::check;
using Clock = std::chrono::steady_clock;

constexpr int Days = 7;
// How long a step of the benchmark may take before it counts as failed.
constexpr int StepLimitMs = 600000;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The longest time without an answered event between start() and stop().
class CAnswerGaps {
public:
    CAnswerGaps() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        _longest = 0;
        _last = Clock::now();
        _timer.start();
    }
    double stop() {
        tick();
        _timer.stop();
        return _longest;
    }

private:
    void tick() {
        const auto now = Clock::now();
        _longest = std::max(_longest, std::chrono::duration<double>(now - _last).count());
        _last = now;
    }
    QTimer _timer;
    Clock::time_point _last;
    double _longest = 0;
};

struct Jump {
    double seconds = 0;
    double longestGap = 0;
    bool rowInView = false;
};

// Drives a module tab, shown, with the whole range as its period.
class CTab {
public:
    explicit CTab(diag::QLogModuleWidget& tab) : _tab(tab) {
        check(test::waitFor([&] { return loaded(); }, StepLimitMs), "the tab loads");
        auto* combo = _tab.findChild<QComboBox*>("comboDateRangeWidth");
        check(combo != nullptr, "the width box");
        combo->setCurrentIndex(combo->count() - 1);  // "Всё время"
        check(test::waitFor([&] { return loaded() && _tab.rangeBegin() == _tab.minTime(); },
                            StepLimitMs),
              "the whole range loads");
        _files = _tab.findChild<QTableWidget*>("tableLogFiles");
        _messages = _tab.findChild<QTableView*>("tableLogMessages");
        check(_files != nullptr && _files->rowCount() == 2, "two log files");
        check(_messages != nullptr, "the message table");
        _splitter = _tab.findChild<QSplitter*>("splitterLogTables");
        check(_splitter != nullptr && _splitter->handle(1) != nullptr, "the splitter");
    }

    bool loaded() {
        return _tab.mapWidget() && !_tab.isReloading() && _tab.selectedLogFileRow() >= 0 &&
               _tab.model().rowCount() > 0;
    }

    // Shows the log file of that row from its first rows.
    void select(int row) {
        emit _files->cellClicked(row, 0);
        check(test::waitFor([&] { return loaded() && _tab.selectedLogFileRow() == row; },
                            StepLimitMs),
              "the log file loads");
        QCoreApplication::processEvents();
    }

    // A click at the right end of the map of that row.
    Jump clickMapEnd(int row) {
        auto* map = qobject_cast<diag::QLogMessMapWidget*>(_files->cellWidget(row, 1));
        check(map != nullptr && map->width() > 10, "the log file's map");
        const QPointF at(map->width() - 2, map->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, map->mapToGlobal(at.toPoint()),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, map->mapToGlobal(at.toPoint()),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        CAnswerGaps gaps;
        Jump jump;
        gaps.start();
        const auto start = Clock::now();
        QCoreApplication::sendEvent(map, &press);
        QCoreApplication::sendEvent(map, &release);
        jump.rowInView = test::waitFor([&] { return !_tab.isReloading() && clickedRowInView(map); },
                                       StepLimitMs);
        jump.seconds = seconds(start);
        jump.longestGap = gaps.stop();
        return jump;
    }

    // Drags the splitter's handle to `y` and waits until the window answers; the seconds.
    double dragSplitter(int y) {
        QSplitterHandle* handle = _splitter->handle(1);
        const QPoint from = handle->rect().center();
        const QPoint to = handle->mapFrom(_splitter, QPoint(handle->geometry().center().x(), y));
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        const auto start = Clock::now();
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        return seconds(start);
    }
    // The message pane collapsed, then opened again: the seconds of each.
    std::pair<double, double> collapseAndOpen() {
        const double collapse = dragSplitter(_splitter->height() + 50);
        check(_splitter->sizes().value(1, -1) == 0, "the message pane collapses");
        const double open = dragSplitter(_splitter->height() / 2);
        check(_splitter->sizes().value(1, 0) > 0, "the message pane opens");
        return {collapse, open};
    }
    void scrollToFirstRow() {
        _messages->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        check(_messages->rowAt(0) == 0, "the first rows in view");
    }

    diag::QLogModuleWidget& tab() { return _tab; }

private:
    bool clickedRowInView(diag::QLogMessMapWidget* map) {
        const auto& rows = _tab.model().rows();
        if (_tab.model().logFileName() != "Main" || rows.empty())
            return false;
        const std::size_t row = diag::lastRowNotLaterThan(rows, 0, map->value());
        if (row >= static_cast<std::size_t>(_tab.model().rowCount()))
            return false;
        const QRect cell = _messages->visualRect(_tab.model().index(static_cast<int>(row), 0));
        return cell.isValid() && _messages->viewport()->rect().intersects(cell);
    }

    diag::QLogModuleWidget& _tab;
    QTableWidget* _files = nullptr;
    QTableView* _messages = nullptr;
    QSplitter* _splitter = nullptr;
};

// A shown module tab of its own, as the jumps use it.
std::unique_ptr<diag::QLogModuleWidget> shownTab(diag::CViewerContext& context) {
    auto tab = std::make_unique<diag::QLogModuleWidget>("Bench", nullptr, context);
    tab->resize(1000, 800);
    tab->show();
    return tab;
}

// Seconds that `step` takes, until the window answers again.
double timed(const std::function<void()>& step) {
    const auto start = Clock::now();
    step();
    QCoreApplication::processEvents();
    return seconds(start);
}

// Main shown, a click at the end of its map: the rows handed out.
int jumpToTheEnd(CTab& tab) {
    tab.select(1);
    tab.select(0);
    check(tab.clickMapEnd(0).rowInView, "the clicked row comes into view");
    return tab.tab().model().rowCount();
}

double plainFill(diag::CViewerContext& context) {
    diag::QLogMessModel model("Bench", context);
    model.loadLogFilesList();
    const auto start = Clock::now();
    model.loadLogMessages("Main", bench::benchFromSeconds(), bench::benchToSeconds(Days));
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (messages < Days || rounds < 1) {
        std::fprintf(stderr, "usage: %s [messages of the big log file, at least %d] [rounds]\n",
                     argv[0], Days);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::printLoad("before");
    const std::string root = bench::makeBenchFolder();
    std::printf("Writing %d messages of log file Main (and %d of Other) over %d days...\n",
                messages, messages / 4, Days);
    bench::writeBenchLogs(root, Days, messages);

    diag::CViewerContext context;
    context.programDir = QString::fromStdString(root);
    context.maxDaysToShow = [] { return Days; };
    check(diag::scanLogsFolder(context) == diag::ScanResult::Ok, "scan");
    auto page = shownTab(context);
    CTab tab(*page);
    check(tab.tab().model().logFileName() == "Main", "Main is shown first");

    std::printf("%5s %9s %13s %7s %8s %13s %7s %8s\n", "round", "fill s", "shown: jump s", "ratio",
                "gap ms", "other: jump s", "ratio", "gap ms");
    std::vector<double> fills, shown, shownRatios, shownGaps, other, otherRatios, otherGaps;
    for (int round = 1; round <= rounds; ++round) {
        const double fill = plainFill(context);
        // Main shown from its first rows, then a click at the end of its map.
        tab.select(1);
        tab.select(0);
        const Jump a = tab.clickMapEnd(0);
        check(a.rowInView, "the clicked row comes into view");
        // Other shown, then a click at the end of Main's map.
        tab.select(1);
        const Jump b = tab.clickMapEnd(0);
        check(b.rowInView, "the clicked row comes into view");
        std::printf("%5d %9.3f %13.3f %7.2f %8.1f %13.3f %7.2f %8.1f\n", round, fill, a.seconds,
                    a.seconds / fill, a.longestGap * 1000, b.seconds, b.seconds / fill,
                    b.longestGap * 1000);
        fills.push_back(fill);
        shown.push_back(a.seconds);
        shownRatios.push_back(a.seconds / fill);
        shownGaps.push_back(a.longestGap * 1000);
        other.push_back(b.seconds);
        otherRatios.push_back(b.seconds / fill);
        otherGaps.push_back(b.longestGap * 1000);
    }
    bench::printSummary("plain fill of Main (peer)", fills, "s");
    bench::printSummary("click on the shown file's map -> row", shown, "s");
    bench::printSummary("  / plain fill", shownRatios, "x");
    bench::printSummary("  longest time without answer", shownGaps, "ms");
    bench::printSummary("click on another file's map -> row", other, "s");
    bench::printSummary("  / plain fill", otherRatios, "x");
    bench::printSummary("  longest time without answer", otherGaps, "ms");
    std::printf(
        "goal: click to row in view at most 1.5 x the plain fill, at most 3 s for 1,000,000 "
        "rows, an answer at least every 100 ms\n");

    // The teardown after a jump to the end of Main.
    const int handedOut = jumpToTheEnd(tab);
    const auto [collapseAtJump, openAtJump] = tab.collapseAndOpen();
    tab.scrollToFirstRow();
    const auto [collapseAtTop, openAtTop] = tab.collapseAndOpen();
    const double closeTab = timed([&] { page.reset(); });
    double closeWindow = 0;
    {
        auto window = std::make_unique<diag::MainWindow>(nullptr, context);
        window->resize(1000, 800);
        window->show();
        QTabWidget* pages = window->tabWidgetModules();
        check(test::waitFor([&] { return pages->count() == 1; }, StepLimitMs), "the window's tab");
        auto* windowPage = qobject_cast<diag::QLogModuleWidget*>(pages->widget(0));
        check(windowPage != nullptr, "the window's module tab");
        CTab windowTab(*windowPage);
        jumpToTheEnd(windowTab);
        closeWindow = timed([&] {
            window->close();
            window.reset();
        });
    }
    std::printf("teardown after a jump to the end of Main (%d rows handed out):\n", handedOut);
    std::printf("  collapse the message pane, rows jumped to in view  %9.3f s\n", collapseAtJump);
    std::printf("  open it again                                      %9.3f s\n", openAtJump);
    std::printf("  collapse the message pane, first rows in view      %9.3f s\n", collapseAtTop);
    std::printf("  open it again                                      %9.3f s\n", openAtTop);
    std::printf("  close the tab                                      %9.3f s\n", closeTab);
    std::printf("  close the window                                   %9.3f s\n", closeWindow);
    std::printf("goal: each in milliseconds, whatever was loaded\n");
    bench::printLoad("after");

    std::filesystem::remove_all(root);
    return 0;
}
