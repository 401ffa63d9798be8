// The page of one module in the main window's tab widget.
//
// On top, a strip maps all messages of the loaded days; its slider and the chosen period
// width select a period. Under it the module's log files, one row each with a map of that
// period; a click on a row (or on its map) shows that log file's messages in the message
// table and its performance counters as graphs. The selected log file's map and the graphs
// show as their slider the time span of the message rows in view; a click on them scrolls
// the message table to that time.
//
// Everything runs on the GUI thread; the model reads the databases inside the slots and lets
// the event loop run meanwhile so that the maps repaint. A reload asked for while one runs
// (the tab shown again, a rescan, a click) is kept and run once the running one has ended,
// never inside it.
#pragma once

#include "diag/QLogMessDelegate.h"
#include "diag/QLogMessModel.h"
#include "diag/rules/ReloadGate.h"
#include "diag/rules/ViewerContext.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class LogModuleWidget;
}

namespace vesk::diag {

class QLogMessMapWidget;

class QLogModuleWidget : public QWidget {
    Q_OBJECT

public:
    explicit QLogModuleWidget(const QString& moduleName, QWidget* parent = nullptr,
                              CViewerContext& context = viewerContext());
    ~QLogModuleWidget() override;

    const QString& moduleName() const { return _moduleName; }
    QLogMessModel& model() { return _model; }
    // The map of all messages; null until the first range is loaded.
    QLogMessMapWidget* mapWidget() const { return _mapWidget; }
    int minTime() const { return _minTime; }
    int maxTime() const { return _maxTime; }
    int rangeBegin() const { return _rangeBegin; }
    int rangeEnd() const { return _rangeEnd; }
    int selectedLogFileRow() const { return _selectedLogFileRow; }
    int visibleRowsCount() const { return _visibleRowsCount; }
    // A reload runs (the model is reading, or the tables are being rebuilt).
    bool isReloading() const { return _reloads.running(); }

public slots:
    // Loads the range of the loaded days, the log files and the map of all messages, then
    // selects the newest period.
    void updateDateTimeRange();
    void updateSelectedDateTimeRangeLabels(bool isHoverOnly = false);
    // Loads the period the strip's slider selects: the log files' maps, then the first log
    // file's messages.
    void updateSelectedDateTimeRange();
    void updateRangeWidthComboBox();
    // Shows the messages and counters of the log file in that row.
    void updateLogMessages(int rowInTableWidget);
    void updateLogMessRangeWidth();
    // Scrolls the message table to the last row not later than `value` (seconds).
    void scrollLogMessTableToRangeOnMap(int value);
    void updateTableWidgetsWidth();
    void setupDateTimeRangeWidth();
    // A click on a log file's map: selects that log file and scrolls to the time clicked.
    void selectLogFileInTable(int rowInTableWidget, int value);
    void resizeVisibleMessRows();
    void updateLogFileMesMap(int logFileIndex);
    void setMinimumValue();
    void setMaximumValue();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The message table's own size changes (shown after a load, the splitter, the window):
    // its columns and the rows in view are fitted again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reloads by strength: a stronger one covers the weaker ones.
    enum Reload { SelectLogFile = 1, LoadPeriod = 2, SetupWidth = 3, LoadRange = 4 };
    void _request(Reload reload);
    void _run(int reload);
    void _loadRange();
    void _loadPeriod();
    void _setupWidth();
    void _selectLogFile(int row);
    void _scrollToTime(int value);

    bool _hasRange() const { return _minTime != 0 && _maxTime != 0; }
    QLogMessMapWidget* _logFileMap(int row) const;
    void _markLogFileRow(int row, bool selected);
    void _buildCounterGraphs();
    void _setMessageTableVisible(bool visible);
    void _refitVisibleRows();
    void _fitMessageColumns();

    std::unique_ptr<Ui::LogModuleWidget> _ui;
    QString _moduleName;
    QLogMessModel _model;
    QLogMessDelegate _delegate;
    QLogMessMapWidget* _mapWidget = nullptr;
    int _selectorHeight = 0;
    int _minTime = 0;
    int _maxTime = 0;
    int _rangeBegin = 0;
    int _rangeEnd = 0;
    int _selectedLogFileRow = -1;
    int _visibleRowsCount = 0;
    int _lastSliderValue = -1;
    std::vector<std::uint8_t> _sizedRows;

    CReloadGate _reloads;
    // The log-file click kept while a reload ran: its row and the time clicked on its map.
    int _pendingRow = -1;
    std::optional<int> _pendingScroll;
};

}  // namespace vesk::diag
