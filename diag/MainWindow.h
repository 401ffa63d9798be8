// The viewer's one top-level window: a tab per module found in the "Logs" folder, and a
// "Настройки" button over the right end of the tab bar that opens the log settings. The tab
// bar ends before the button, so that with many modules its scroll arrows stay in reach;
// Ctrl+Tab and Ctrl+Shift+Tab step through the modules from anywhere in the window.
//
// The window does no work when it is built: 100 ms later updateModulePages() scans the
// folder and adds the tabs. A scan that finds nothing to show has already reported it and
// asked the application to end with a non-zero code; the window then changes nothing.
#pragma once

#include "diag/QSettingsForm.h"
#include "diag/rules/ReloadGate.h"
#include "diag/rules/ViewerContext.h"

#include <QMainWindow>
#include <QPushButton>

#include <memory>

namespace Ui {
class MainWindow;
}
class QTabWidget;

namespace vesk::diag {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Installs itself in the context: the folder scan asks its settings form for the number
    // of days to show, and saved settings refresh its pages.
    explicit MainWindow(QWidget* parent = nullptr, CViewerContext& context = viewerContext());
    ~MainWindow() override;

    QTabWidget* tabWidgetModules() const;
    QPushButton* settingsButton() const { return _settingsButton; }
    QSettingsForm* settingsForm() const { return _settingsForm.get(); }
    bool isUpdating() const { return _updates.running(); }

public slots:
    // Scans the folder, refreshes the date range of every module's tab and adds a tab for
    // each new module. Asked for while it runs (the pages let the event loop run while they
    // read), it runs once more afterwards instead of inside itself.
    void updateModulePages();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _updateModulePages();
    // Makes the module tab `step` tabs on current, round the ends.
    void _stepModuleTab(int step);

    std::unique_ptr<Ui::MainWindow> _ui;
    QPushButton* _settingsButton = nullptr;
    std::unique_ptr<QSettingsForm> _settingsForm;
    CViewerContext& _context;
    CReloadGate _updates;
};

// The one main window of the program (the latest one built, while it lives).
extern MainWindow* g_mainWindow;

}  // namespace vesk::diag
