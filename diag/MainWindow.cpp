#include "diag/MainWindow.h"

#include "diag/QLogModuleWidget.h"
#include "diag/rules/LogsFolderScan.h"

#include "ui_MainWindow.h"

#include <QIcon>
#include <QTimer>

namespace vesk::diag {

MainWindow* g_mainWindow = nullptr;

namespace {

constexpr int kSettingsButtonWidth = 91;
constexpr int kSettingsButtonHeight = 21;

}  // namespace

MainWindow::MainWindow(QWidget* parent, CViewerContext& context)
    : QMainWindow(parent), _ui(std::make_unique<Ui::MainWindow>()), _context(context) {
    _ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Images/label.png")));
    _ui->statusBar->hide();
    QTimer::singleShot(100, this, &MainWindow::updateModulePages);
    _settingsButton = new QPushButton(QStringLiteral("Настройки"), this);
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
