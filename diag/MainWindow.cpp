#include "diag/MainWindow.h"

#include "diag/QLogModuleWidget.h"
#include "diag/rules/LogsFolderScan.h"

#include "ui_MainWindow.h"

#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

namespace vesk::diag {

MainWindow* g_mainWindow = nullptr;

namespace {

constexpr int kSettingsButtonWidth = 91;
constexpr int kSettingsButtonHeight = 21;

// The tab widget's corner under the button: empty, and as wide as the button. The tab widget
// asks a corner for its size hint, not its size.
class CButtonCorner : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {kSettingsButtonWidth, kSettingsButtonHeight}; }
};

}  // namespace

MainWindow::MainWindow(QWidget* parent, CViewerContext& context)
    : QMainWindow(parent), _ui(std::make_unique<Ui::MainWindow>()), _context(context) {
    _ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Images/label.png")));
    _ui->statusBar->hide();
    QTimer::singleShot(100, this, &MainWindow::updateModulePages);
    _settingsButton = new QPushButton(QStringLiteral("Настройки"), this);
    // The button floats over the right end of the tab bar: an empty corner as wide keeps the
    // bar, its scroll arrows and its last tab clear of it.
    _ui->tabWidgetModules->setCornerWidget(new CButtonCorner(_ui->tabWidgetModules),
                                           Qt::TopRightCorner);
    // The tables of a page take Ctrl+Tab for moving between their cells; the next module is
    // reached from anywhere in the window all the same.
    auto* next = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Tab")), this);
    connect(next, &QShortcut::activated, this, [this] { _stepModuleTab(1); });
    auto* previous = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Tab")), this);
    connect(previous, &QShortcut::activated, this, [this] { _stepModuleTab(-1); });
    _settingsForm = std::make_unique<QSettingsForm>(nullptr, _context);
    connect(_settingsButton, &QPushButton::clicked, _settingsForm.get(), &QWidget::show);
    _context.maxDaysToShow = [this] { return _settingsForm->maxDaysToShow(); };
    _context.updateModulePages = [this] { updateModulePages(); };
    g_mainWindow = this;
}

MainWindow::~MainWindow() {
    _context.maxDaysToShow = nullptr;
    _context.updateModulePages = nullptr;
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

QTabWidget* MainWindow::tabWidgetModules() const {
    return _ui->tabWidgetModules;
}

void MainWindow::resizeEvent(QResizeEvent*) {
    _settingsButton->setGeometry(width() - kSettingsButtonWidth, 1, kSettingsButtonWidth,
                                 kSettingsButtonHeight);
}

void MainWindow::_stepModuleTab(int step) {
    QTabWidget* tabs = _ui->tabWidgetModules;
    const int count = tabs->count();
    if (count > 1)
        tabs->setCurrentIndex(((tabs->currentIndex() + step) % count + count) % count);
}

void MainWindow::updateModulePages() {
    _updates.request(1, [this](int) { _updateModulePages(); });
}

void MainWindow::_updateModulePages() {
    // A scan that fails has shown why and asked the program to end; refreshing the pages
    // now would only scan again and show the same warning once per page.
    if (scanLogsFolder(_context) != ScanResult::Ok)
        return;
    QTabWidget* tabs = _ui->tabWidgetModules;
    const QStringList names = _context.moduleNames;
    for (const QString& name : names) {
        // A tab label would take "&" for a shortcut mark: it is doubled to show as itself.
        const QString label = QString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
        int found = -1;
        for (int i = 0; i < tabs->count() && found < 0; ++i)
            if (tabs->tabText(i) == label)
                found = i;
        if (found >= 0) {
            if (auto* page = qobject_cast<QLogModuleWidget*>(tabs->widget(found)))
                page->updateDateTimeRange();
        } else {
            tabs->addTab(new QLogModuleWidget(name, nullptr, _context), label);
        }
    }
}

}  // namespace vesk::diag
