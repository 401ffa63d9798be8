/*
 * Runs a real `MainWindow` over a temporary program folder whose `Logs` tree the fixture fills
 * with small databases. The fixture's context connects the two sides: it gives the window the
 * folder, a reporter that records message boxes and an exit hook that records codes, and the
 * window puts its own callbacks into it. Tabs appear either from the delayed update after start,
 * which needs a running event loop, or at once from a direct `updateModulePages()` call. Tests
 * that let pages load their logs wait for the loading to finish before the window is destroyed.
 */
#include "LogDbFixture.h"
#include "diag/rules/tests/QtPrinters.h"

#include "diag/MainWindow.h"
#include "diag/QLogModuleWidget.h"
#include "diag/rules/LogsFolderScan.h"

#include "testing/EventLoopWait.h"
#include "testing/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace vesk::diag {
namespace {

using test::CLogDbFixture;
using test::wallClockMs;
using ::vesk::test::waitFor;

// These are the raw labels, in which a literal "&" appears doubled.
QStringList tabLabels(const MainWindow& window) {
    QStringList labels;
    for (int i = 0; i < window.tabWidgetModules()->count(); ++i)
        labels.append(window.tabWidgetModules()->tabText(i));
    return labels;
}

// Each test creates its window as a local variable, so the window is gone before the context, the
// reporter and the folder it uses. `_dir` is declared first and therefore removed last.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in `SetUp()` makes the framework skip the test body, so no window runs
        // without its folder.
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        // The code is only noted, so the test goes on after an exit request and can look at it.
        _context.requestExit = [this](int code) { _exits.push_back(code); };
    }
    // A module file of a day with one log file and a message.
    void module(QDate day, const char* name) {
        // The C locale fixes the English month name, as in "2017-Jun-01"; the system's locale
        // could give another spelling.
        const QString folder =
            _context.programDir + "/Logs/" + QLocale::c().toString(day, "yyyy-MMM-dd");
        // `mkpath()` also succeeds for a folder that exists, so several modules can share a day.
        ASSERT_TRUE(QDir().mkpath(folder));
        // The database is closed when this helper returns, before the test goes on to use the
        // file.
        CLogDbFixture db((folder + "/" + name + ".ldb").toStdString());
        // The id 1 is what both messages below refer to.
        db.logFile(1, "Main", "");
        db.textMessage(1, 1, wallClockMs(day, QTime(10, 0)), "started");
        db.textMessage(1, 1, wallClockMs(day, QTime(11, 0)), "working");
    }

    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    std::vector<int> _exits;
};

TEST_F(MainWindowTest, TheWindowAsDescribed) {
    MainWindow window(nullptr, _context);
    EXPECT_EQ(window.objectName(), "MainWindow");
    EXPECT_EQ(window.size(), QSize(1024, 900));
    EXPECT_EQ(window.windowTitle(),
              QString::fromUtf8("VESK Diag - Анализ логов и диагностика модулей"));
    EXPECT_EQ(window.iconSize(), QSize(32, 32));
    EXPECT_EQ(window.tabWidgetModules()->objectName(), "tabWidgetModules");
    // No event loop runs in this test, so the delayed update does not come; -1 is the index of a
    // tab widget without pages.
    EXPECT_EQ(window.tabWidgetModules()->currentIndex(), -1);
    EXPECT_TRUE(window.statusBar()->isHidden());
    EXPECT_EQ(window.settingsButton()->text(), QString::fromUtf8("Настройки"));
    EXPECT_TRUE(window.settingsForm()->isHidden());
    // Without a parent the form is a window of its own and not a part of the main window.
    EXPECT_EQ(window.settingsForm()->parent(), nullptr);
    EXPECT_EQ(g_mainWindow, &window);
}

TEST_F(MainWindowTest, TabsComeAbout100MsAfterStartAndASecondUpdateAddsNone) {
    // Camera is written before Archive, yet the tabs are expected with Archive first, so the order
    // of creation does not decide.
    module(QDate(2017, 6, 1), "Camera");
    module(QDate(2017, 6, 1), "Archive");
    module(QDate(2017, 6, 2), "Net");
    // Started before the window is built, so the measured time cannot be shorter than the delay
    // being checked.
    QElapsedTimer sinceStart;
    sinceStart.start();
    MainWindow window(nullptr, _context);
    window.show();
    // Showing the window adds no tabs by itself; they need the event loop, which runs in the wait
    // below.
    EXPECT_EQ(window.tabWidgetModules()->count(), 0);
    ASSERT_TRUE(waitFor([&] { return window.tabWidgetModules()->count() > 0; }));
    // 90 instead of 100 leaves room for a timer that fires slightly early.
    EXPECT_GE(sinceStart.elapsed(), 90);
    // Module names in the order the scan found them.
    EXPECT_EQ(tabLabels(window), QStringList({"Archive", "Camera", "Net"}));
    auto* first = qobject_cast<QLogModuleWidget*>(window.tabWidgetModules()->widget(0));
    ASSERT_NE(first, nullptr);
    // The first page must have finished loading before the next update, so that the two do not
    // overlap.
    ASSERT_TRUE(waitFor([&] { return first->mapWidget() && !first->isReloading(); }));

    window.updateModulePages();
    EXPECT_EQ(tabLabels(window), QStringList({"Archive", "Camera", "Net"}));
    // The same pointer means the page was kept, not replaced by a new one with an equal label.
    EXPECT_EQ(window.tabWidgetModules()->widget(0), first);
    // A module that appears later gets a tab at the end; one whose files went keeps its tab.
    QDir(_context.programDir + "/Logs/2017-Jun-01").removeRecursively();
    module(QDate(2017, 6, 3), "Alarms");
    module(QDate(2017, 6, 3), "Video&Audio");
    window.updateModulePages();
    // The second call finds the new modules already present and must not add them again.
    window.updateModulePages();
    // "&" is shown as itself, not taken for a shortcut mark.
    EXPECT_EQ(tabLabels(window),
              QStringList({"Archive", "Camera", "Net", "Alarms", "Video&&Audio"}));
    // Only the label carries the doubled "&"; the page keeps the plain module name.
    EXPECT_EQ(qobject_cast<QLogModuleWidget*>(window.tabWidgetModules()->widget(4))->moduleName(),
              "Video&Audio");
    EXPECT_TRUE(_boxes.shown().empty());
    EXPECT_TRUE(_exits.empty());
}

TEST_F(MainWindowTest, TheSettingsButtonStaysAtTheRightEndOfTheTabBar) {
    MainWindow window(nullptr, _context);
    window.show();
    for (const int width : {1024, 700, 1300}) {
        window.resize(width, 600);
        // The window system may apply a resize later, so the geometry is read only once the width
        // has arrived.
        ASSERT_TRUE(waitFor([&] { return window.width() == width; }));
        // The button keeps its size of 91 by 21 and moves with the right edge: at a width of 700
        // it starts at x = 609.
        EXPECT_EQ(window.settingsButton()->geometry(), QRect(width - 91, 1, 91, 21));
    }
    EXPECT_TRUE(window.settingsButton()->isVisible());
}

// The module tab bar itself, not the one of a page.
QTabBar* moduleTabBar(const MainWindow& window) {
    // QTabWidget holds its tab bar as a direct child, while the pages lie deeper, inside its
    // stack. A recursive search could return a bar that belongs to a page.
    return window.tabWidgetModules()->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
}

// What the mouse meets at a point of a widget: the window's child there.
QWidget* widgetUnder(MainWindow& window, QWidget* widget, QPoint at) {
    // `childAt()` returns the topmost visible child at the point, so a button lying over a tab or
    // an arrow would be returned in its place.
    return window.childAt(widget->mapTo(&window, at));
}

// Thirty modules do not fit in the tab bar: it ends before the "Настройки" button, so that its
// scroll arrows and every tab can be reached with the mouse.
TEST_F(MainWindowTest, WithManyModulesTheArrowsAndEveryTabAreClear) {
    // The zero padding, Module00 to Module29, makes the order by name equal the order by number.
    for (int i = 0; i < 30; ++i)
        module(QDate(2017, 6, 1),
               QString("Module%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData());
    MainWindow window(nullptr, _context);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.tabWidgetModules()->count() == 30; }));
    QTabBar* bar = moduleTabBar(window);
    ASSERT_NE(bar, nullptr);
    const QRect button = window.settingsButton()->geometry();
    EXPECT_EQ(button, QRect(window.width() - 91, 1, 91, 21));
    // `bar->width()` is one past the last pixel of the bar, so being equal to the left edge of the
    // button still means no overlap.
    EXPECT_LE(bar->mapTo(&window, QPoint(bar->width(), 0)).x(), button.left());

    QToolButton* right = nullptr;
    for (QToolButton* arrow : bar->findChildren<QToolButton*>()) {
        EXPECT_TRUE(arrow->isVisible());
        // Getting the arrow itself back shows that nothing covers its centre.
        EXPECT_EQ(widgetUnder(window, arrow, arrow->rect().center()), arrow);
        if (arrow->arrowType() == Qt::RightArrow)
            right = arrow;
    }
    ASSERT_NE(right, nullptr);
    // The arrow scrolls the last tab into view; a click on it selects it.
    for (int clicks = 0; clicks < 30 && bar->tabRect(29).right() >= right->x(); ++clicks)
        QTest::mouseClick(right, Qt::LeftButton);
    const QRect last = bar->tabRect(29);
    // If the tab still reached under the arrow, the click below could land on the arrow instead.
    ASSERT_LT(last.right(), right->x());
    EXPECT_EQ(widgetUnder(window, bar, last.center()), bar);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, last.center());
    EXPECT_EQ(window.tabWidgetModules()->currentIndex(), 29);
    // Every tab shown is clear of the button.
    for (int i = 0; i < 30; ++i) {
        const QRect tab = bar->tabRect(i);
        // Tabs scrolled out to the left end at a negative x, and those past the arrow are not
        // reachable yet; both kinds are left out.
        if (tab.right() >= 0 && tab.left() < right->x()) {
            // The tab rectangle is in the bar's coordinates and the button's in the window's, so
            // the tab is mapped before the two are compared.
            EXPECT_FALSE(QRect(bar->mapTo(&window, tab.topLeft()), tab.size()).intersects(button))
                << "tab " << i;
        }
    }
    // Pages still reading their logs are waited for, so the window is not destroyed in the middle
    // of a load.
    for (auto* page : window.tabWidgetModules()->findChildren<QLogModuleWidget*>())
        ASSERT_TRUE(waitFor([&] { return !page->isReloading(); }));
}

// Ctrl+Tab goes on to the next module and Ctrl+Shift+Tab back, also from a page's table,
// round the ends.
TEST_F(MainWindowTest, CtrlTabStepsThroughTheModulesFromAnywhereInTheWindow) {
    for (const char* name : {"Archive", "Camera", "Net"})
        module(QDate(2017, 6, 1), name);
    MainWindow window(nullptr, _context);
    window.show();
    window.activateWindow();
    // Keyboard focus exists only in an active window, and the key presses below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTabWidget* tabs = window.tabWidgetModules();
    ASSERT_TRUE(waitFor([&] { return tabs->count() == 3; }));
    auto* first = qobject_cast<QLogModuleWidget*>(tabs->widget(0));
    // Waiting for a row makes index (0, 0) below a valid cell.
    ASSERT_TRUE(waitFor([&] { return first->model().rowCount() > 0 && !first->isReloading(); }));
    auto* table = first->findChild<QTableView*>("tableLogMessages");
    ASSERT_NE(table, nullptr);
    // A table handles Tab itself to move between cells, so it is the hardest place from which to
    // reach the tabs.
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == table; }));

    // The keys go where the focus is, as typed.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // The focus is looked up at each press, because a change of page can move it to another
        // widget.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, key, modifiers);
    };
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 1);
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 2);
    // From the last of three tabs the step forward wraps round to the first.
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Shift+Tab comes as Backtab with Shift.
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    // Backwards from the first tab wraps to the last, index 2.
    EXPECT_EQ(tabs->currentIndex(), 2);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs->currentIndex(), 1);
    for (auto* page : tabs->findChildren<QLogModuleWidget*>())
        ASSERT_TRUE(waitFor([&] { return !page->isReloading(); }));
}

TEST_F(MainWindowTest, TheSettingsButtonOpensOneSettingsWindow) {
    MainWindow window(nullptr, _context);
    window.show();
    window.settingsButton()->click();
    EXPECT_TRUE(window.settingsForm()->isVisible());
    // The form is already visible at the second click, which must reuse it.
    window.settingsButton()->click();
    int shown = 0;
    // The form has no parent, so a second one would appear among the top-level widgets too and
    // raise the count to 2.
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->isVisible() && qobject_cast<QSettingsForm*>(w) ? 1 : 0;
    EXPECT_EQ(shown, 1);
    window.settingsForm()->close();
}

TEST_F(MainWindowTest, TheFolderScanTakesTheDaysToShowFromTheSettingsForm) {
    // Nine days: 1 and 2 hold only "Old", 3 to 9 only "Camera". With seven days to show, the scan
    // keeps the 3rd to the 9th and "Old" gets no tab.
    for (int d = 1; d <= 9; ++d)
        module(QDate(2017, 6, d), d <= 2 ? "Old" : "Camera");
    MainWindow window(nullptr, _context);
    // The fixture leaves this callback empty, so a callable one here was put in by the window.
    ASSERT_TRUE(_context.maxDaysToShow);
    EXPECT_EQ(_context.maxDaysToShow(), 7);
    window.updateModulePages();
    EXPECT_EQ(_context.dayFolders.size(), 7);
    EXPECT_EQ(tabLabels(window), QStringList({"Camera"}));
}

TEST_F(MainWindowTest, AnUpdateAskedForWhileOneRunsRunsAfterItNotInside) {
    module(QDate(2017, 6, 1), "Camera");
    MainWindow window(nullptr, _context);
    int asked = 0;
    bool updatingWhenAsked = false;
    // -1 stays if the handler does not run, and -2 means it ran without finding a tab, so a
    // failure tells which of the two happened.
    int tabMinTimeWhenAsked = -1;
    // Settings saved while the pages are being refreshed: the form asks through the context.
    QObject::connect(window.tabWidgetModules(), &QTabWidget::currentChanged, [&] {
        // Only the first signal makes requests. Later ones are just counted, so a repeated signal
        // shows up in `asked`.
        if (asked++ != 0)
            return;
        // The signal comes from the first tab being added, which happens in the middle of the
        // update.
        updatingWhenAsked = window.isUpdating();
        _context.updateModulePages();
        _context.updateModulePages();
        auto* tab = qobject_cast<QLogModuleWidget*>(window.tabWidgetModules()->widget(0));
        // The new tab still has a minimum time of 0 here. An update running inside the first would
        // have set it by now.
        tabMinTimeWhenAsked = tab ? tab->minTime() : -2;
    });
    // Returns only after the postponed update has run too: no event loop runs between this call
    // and the checks.
    window.updateModulePages();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(updatingWhenAsked);
    EXPECT_EQ(tabMinTimeWhenAsked, 0) << "the second update ran inside the first";
    // It ran afterwards: the existing tab was refreshed, and no tab was added twice.
    EXPECT_FALSE(window.isUpdating());
    EXPECT_EQ(tabLabels(window), QStringList({"Camera"}));
    auto* tab = qobject_cast<QLogModuleWidget*>(window.tabWidgetModules()->widget(0));
    ASSERT_NE(tab, nullptr);
    // The time was 0 when the handler looked and is set now, so the tab was refreshed afterwards.
    EXPECT_NE(tab->minTime(), 0);
}

TEST_F(MainWindowTest, NoLogsFolderWarnsAndEndsTheProgramWithAFailure) {
    _context.requestExit = nullptr;  // the real exit request
    MainWindow window(nullptr, _context);
    window.show();
    // A guard in case the exit request never comes.
    QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(99); });
    // The loop lets the delayed update run; it finds no `Logs` folder and asks for the exit, whose
    // code `exec()` returns.
    EXPECT_EQ(QApplication::exec(), ScanFailureExitCode);
    EXPECT_NE(ScanFailureExitCode, 0);
    // A fatal check, because the lines below index the first box.
    ASSERT_EQ(_boxes.shown().size(), 1u);
    EXPECT_EQ(_boxes.shown()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(_boxes.shown()[0].title, QString::fromUtf8("Не удалось загрузить лог-файлы."));
    EXPECT_EQ(window.tabWidgetModules()->count(), 0);
}

TEST_F(MainWindowTest, AFailedRescanShowsOneWarningNotOnePerTab) {
    module(QDate(2017, 6, 1), "Camera");
    module(QDate(2017, 6, 1), "Net");
    MainWindow window(nullptr, _context);
    // A direct call gives both tabs at once, without waiting for the delayed update.
    window.updateModulePages();
    ASSERT_EQ(window.tabWidgetModules()->count(), 2);
    QDir(_context.programDir + "/Logs").removeRecursively();
    window.updateModulePages();
    // Two tabs are open, so a warning from each page would make two boxes.
    EXPECT_EQ(_boxes.shown().size(), 1u);
    // One request, caught by the fixture's hook, so the program goes on and the tabs can still be
    // counted.
    EXPECT_EQ(_exits, std::vector<int>({ScanFailureExitCode}));
    EXPECT_EQ(window.tabWidgetModules()->count(), 2);
}

}  // namespace
}  // namespace vesk::diag
