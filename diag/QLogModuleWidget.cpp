#include "diag/QLogModuleWidget.h"

#include "diag/QLogMessMapWidget.h"
#include "diag/rules/MessMapRules.h"
#include "diag/rules/ModuleTabRules.h"

#include "ui_QLogModuleWidget.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::diag {

namespace {

const QString kButtonTimePattern = QStringLiteral("dd MMM.\nhh:mm:ss");
const QString kLabelTimePattern = QStringLiteral("dd MMM. hh:mm:ss");
constexpr int kFirstColumnWidth = 122;
constexpr int kMapColumnMargin = 138;

// The tab reads the databases synchronously on the GUI thread; at the points marked below it
// lets the queued paints and layouts run first. A second reload cannot start meanwhile: the
// strip, the refresh button and the log-file table are disabled while a period loads.
void processPendingEvents() {
    QCoreApplication::processEvents();
}

QString legendRow(const char* colour, const char* text) {
    return QStringLiteral(
               "<TR><TD><TABLE BORDER=1 CELLSPACING=0 CELLPADDING=0 STYLE='border-color: gray; "
               "border-style: solid'><TR><TD WIDTH=16 HEIGHT=12 BGCOLOR='") +
           QLatin1String(colour) + QStringLiteral("'></TD></TR></TABLE></TD><TD>&nbsp;-&nbsp;") +
           QString::fromUtf8(text) + QStringLiteral("&nbsp;&nbsp;</TD></TR>");
}

// The colours of the message cells, as a tool tip of the message table.
QString messageColourLegend() {
    return QStringLiteral(
               "<B>Цвет фона лог-сообщений:</B><TABLE BORDER=0 CELLSPACING=2 "
               "CELLPADDING=0>") +
           legendRow("#FFFFFF", "общая информация") +
           legendRow("#CCFFFF", "запуск операции или функции") +
           legendRow("#CCFF99", "операция успешно выполнена") +
           legendRow("#FFFF66", "предупреждение") + legendRow("#FF6666", "проблема или ошибка") +
           legendRow("#CED8F6", "дамп данных") +
           QStringLiteral("</TABLE>Другие цвета используются для счётчиков производительности.");
}

// Whole seconds of a stored time, rounded to nearest and kept within int.
int roundedSeconds(std::int64_t milliseconds) {
    const auto s = std::llround(static_cast<double>(milliseconds) / 1000);
    return static_cast<int>(std::clamp<long long>(s, std::numeric_limits<int>::min() + 1,
                                                  std::numeric_limits<int>::max()));
}

void setSpacerWidth(QSpacerItem* spacer, int width) {
    spacer->changeSize(std::max(width, 0), spacer->sizeHint().height(), QSizePolicy::Preferred,
                       QSizePolicy::Minimum);
}

}  // namespace

QLogModuleWidget::QLogModuleWidget(const QString& moduleName, QWidget* parent,
                                   CViewerContext& context)
    : QWidget(parent),
      _ui(std::make_unique<Ui::LogModuleWidget>()),
      _moduleName(moduleName),
      _model(moduleName, context) {
    _ui->setupUi(this);
    _ui->frameFind->hide();
    _ui->spacerUnderDateRange->changeSize(20, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _selectorHeight = _ui->widgetDateRangeSelector->height();
    _ui->labelDivTime->hide();
    _ui->labelDateRangeBegin->hide();
    _ui->labelDateRangeEnd->hide();
    _ui->frameDateRangeLine->hide();
    _ui->splitterLogTables->setSizes({height() / 2, height() / 2});

    _ui->tableLogFiles->setHorizontalHeaderLabels(
        {QStringLiteral("Лог-файлы"), QStringLiteral("Карты лог-сообщений")});
    _ui->tableLogFiles->setStyleSheet(QStringLiteral(
        "QTableView {  selection-background-color: gainsboro;  alternate-background-color: "
        "whiteSmoke;}QTableView::item:selected {  border-top: 1px solid dimGray;  "
        "border-bottom: 1px solid dimGray;}"));
    _ui->tableLogFilePerfCounters->setHorizontalHeaderLabels(
        {QStringLiteral("Счётчики лог-файла"), QStringLiteral("Графики значений счётчиков")});
    _ui->tableLogFilePerfCounters->hide();
    // Under the tab bars' style sheets a font set on a widget does not reach its children.
    for (QTableView* table : {static_cast<QTableView*>(_ui->tableLogFiles), _ui->tableLogMessages,
                              static_cast<QTableView*>(_ui->tableLogFilePerfCounters)})
        table->horizontalHeader()->setFont(table->font());

    QAbstractItemDelegate* defaultDelegate = _ui->tableLogMessages->itemDelegate();
    _ui->tableLogMessages->setItemDelegate(&_delegate);
    if (defaultDelegate)
        defaultDelegate->deleteLater();
    _ui->tableLogMessages->setModel(&_model);
    _ui->tableLogMessages->setToolTip(messageColourLegend());
    _ui->tableLogMessages->hide();
    _ui->tableLogMessages->installEventFilter(this);
    // The table scrolls per pixel, so that every line of a row taller than the table comes
    // into view; the wheel still moves three rows of the default height per notch.
    _ui->tableLogMessages->verticalScrollBar()->setSingleStep(
        _ui->tableLogMessages->verticalHeader()->defaultSectionSize());

    connect(_ui->comboDateRangeWidth, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &QLogModuleWidget::setupDateTimeRangeWidth);
    connect(_ui->tableLogFiles, &QTableWidget::cellClicked, this,
            &QLogModuleWidget::updateLogMessages);
    connect(_ui->tableLogMessages->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &QLogModuleWidget::resizeVisibleMessRows);
    connect(_ui->tableLogMessages->verticalHeader(), &QHeaderView::sectionCountChanged, this,
            &QLogModuleWidget::resizeVisibleMessRows);
    connect(_ui->splitterLogTables, &QSplitter::splitterMoved, this,
            &QLogModuleWidget::resizeVisibleMessRows);
    connect(_ui->buttonRefresh, &QPushButton::clicked, this,
            &QLogModuleWidget::setupDateTimeRangeWidth);
    connect(&_model, &QLogMessModel::updatedLogMesPropsList, this,
            &QLogModuleWidget::updateLogFileMesMap);
    connect(_ui->tabWidgetLogMessages, &QTabWidget::currentChanged, this,
            &QLogModuleWidget::updateTableWidgetsWidth);
}

QLogModuleWidget::~QLogModuleWidget() {
    // The maps point into the model's lists and the table shows the model: both go first.
    _ui->tableLogFiles->clearContents();
    _ui->tableLogFilePerfCounters->clearContents();
    // The table taking its rows away is no scroll or resize for this tab to answer.
    disconnect(_ui->tableLogMessages->verticalHeader(), nullptr, this, nullptr);
    disconnect(_ui->tableLogMessages->verticalScrollBar(), nullptr, this, nullptr);
    _ui->tableLogMessages->removeEventFilter(this);
    _ui->tableLogMessages->setModel(nullptr);
    delete _mapWidget;
}

// --- reloads ---------------------------------------------------------------------------

void QLogModuleWidget::_request(Reload reload) {
    _reloads.request(reload, [this](int level) { _run(level); });
}

void QLogModuleWidget::_run(int reload) {
    if (reload != SelectLogFile) {
        // A period or range load selects the first log file itself.
        _pendingRow = -1;
        _pendingScroll.reset();
    }
    switch (reload) {
        case LoadRange:
            _loadRange();
            break;
        case SetupWidth:
            _setupWidth();
            break;
        case LoadPeriod:
            _loadPeriod();
            break;
        case SelectLogFile: {
            const int row = std::exchange(_pendingRow, -1);
            const std::optional<int> scroll = std::exchange(_pendingScroll, std::nullopt);
            if (row >= 0)
                _selectLogFile(row);
            if (scroll) {
                // The new log file's rows are laid out before the table is scrolled among them.
                processPendingEvents();
                _scrollToTime(*scroll);
            }
            break;
        }
    }
}

void QLogModuleWidget::updateDateTimeRange() {
    _request(LoadRange);
}

void QLogModuleWidget::setupDateTimeRangeWidth() {
    _request(SetupWidth);
}

void QLogModuleWidget::updateSelectedDateTimeRange() {
    _request(LoadPeriod);
}

void QLogModuleWidget::updateLogMessages(int rowInTableWidget) {
    _pendingRow = rowInTableWidget;
    _pendingScroll.reset();
    _request(SelectLogFile);
}

void QLogModuleWidget::selectLogFileInTable(int rowInTableWidget, int value) {
    if (rowInTableWidget == _selectedLogFileRow)
        return;
    _ui->tabWidgetLogMessages->setCurrentIndex(0);
    _pendingRow = rowInTableWidget;
    _pendingScroll = value;
    _request(SelectLogFile);
}

void QLogModuleWidget::scrollLogMessTableToRangeOnMap(int value) {
    // Only the scroll: a log file kept to be selected stays as it is.
    _pendingScroll = value;
    _request(SelectLogFile);
}

// --- the range and the period ------------------------------------------------------------

void QLogModuleWidget::_loadRange() {
    _ui->tableLogFiles->setColumnWidth(0, kFirstColumnWidth);
    _ui->tableLogFiles->setColumnWidth(
        1, std::max(20, _ui->tableLogFiles->width() - kMapColumnMargin));
    _ui->labelDivTime->hide();
    _ui->labelDateRangeBegin->hide();
    _ui->labelDateRangeEnd->hide();
    _ui->frameDateRangeLine->hide();

    const std::int64_t first = _model.firstMessageTime();
    const std::int64_t last = _model.lastMessageTime();
    _minTime = first != 0 ? roundedSeconds(first) - 1 : 0;
    _maxTime = last != 0 ? roundedSeconds(last) : 0;
    if (!_hasRange() || _maxTime <= _minTime) {
        // Nothing to show: a map needs a range of some length.
        _minTime = _maxTime = 0;
        _ui->buttonMinDate->setText({});
        _ui->buttonMaxDate->setText({});
        _ui->frameDateRange->setEnabled(false);
        return;
    }
    _ui->buttonMinDate->setText(secondsText(_minTime, kButtonTimePattern));
    _ui->buttonMaxDate->setText(secondsText(_maxTime, kButtonTimePattern));

    if (!_mapWidget) {
        _mapWidget = new QLogMessMapWidget(_model.allMessagesMap(), QLogMessMapWidget::AllMessages,
                                           _minTime, _maxTime, 0, _ui->widgetForSelector);
        auto* layout = new QHBoxLayout(_ui->widgetForSelector);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_mapWidget);
        connect(&_model, &QLogMessModel::updatedAllLogMesPropsList, _mapWidget,
                qOverload<>(&QWidget::update));
        connect(_ui->buttonMinDate, &QPushButton::clicked, this,
                &QLogModuleWidget::setMinimumValue);
        connect(_ui->buttonMaxDate, &QPushButton::clicked, this,
                &QLogModuleWidget::setMaximumValue);
    }

    _model.loadLogFilesList();
    int h = 2 * _model.logFilesCount() + 2;
    if (_ui->widgetDateRangeSelector->height() > h)
        h = _selectorHeight;
    _ui->widgetDateRangeSelector->setFixedHeight(h);
    _mapWidget->setFixedHeight(h);
    _mapWidget->update();
    // The strip shows at its new height before the slow read of the whole range's map.
    processPendingEvents();

    _model.loadAllMessagesMap();
    updateRangeWidthComboBox();
    _setupWidth();
    updateTableWidgetsWidth();
}

void QLogModuleWidget::updateRangeWidthComboBox() {
    if (!_mapWidget)
        return;
    QComboBox* combo = _ui->comboDateRangeWidth;
    QVariant remembered;
    if (combo->count() > 0)
        remembered = combo->currentData();
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const PeriodWidthChoice& choice :
         periodWidthChoices(std::int64_t(_maxTime) - _minTime, _mapWidget->width()))
        combo->addItem(choice.text, choice.seconds);
    const int index = remembered.isValid() ? combo->findData(remembered) : -1;
    // The second width by default; a range too short for any offers "Всё время" alone.
    combo->setCurrentIndex(index >= 0 ? index : std::min(1, combo->count() - 1));
}

void QLogModuleWidget::_setupWidth() {
    if (!_mapWidget || !_hasRange())
        return;
    disconnect(_mapWidget, nullptr, nullptr, nullptr);
    _mapWidget->setRange(_minTime, _maxTime);
    _mapWidget->setValue(_mapWidget->minimum());
    QComboBox* combo = _ui->comboDateRangeWidth;
    if (combo->count() > 0) {
        _ui->frameDateRange->setEnabled(true);
        const int width = combo->currentData().toInt();
        _mapWidget->setRangeWidth(std::int64_t(_maxTime) - _minTime >= width ? width : 0);
    } else {
        _mapWidget->setRangeWidth(0);
        _ui->frameDateRange->setEnabled(false);
    }
    // The strip's new range and slider are laid out before its signals are connected again,
    // so that the layout's own changes of value load nothing.
    processPendingEvents();
    connect(_mapWidget, &QLogMessMapWidget::valueChanged, this,
            &QLogModuleWidget::updateSelectedDateTimeRange);
    connect(_mapWidget, &QLogMessMapWidget::sliderGeomChanged, this,
            &QLogModuleWidget::updateSelectedDateTimeRangeLabels);
    connect(_mapWidget, &QLogMessMapWidget::hoverStopped, this,
            [this] { updateSelectedDateTimeRangeLabels(); });
    _lastSliderValue = -1;
    _mapWidget->setValue(_mapWidget->maximum());
    // The newest period loads through valueChanged; when the value happened to stay the
    // same there is no signal, and the period must load all the same.
    _request(LoadPeriod);
}

void QLogModuleWidget::updateSelectedDateTimeRangeLabels(bool isHoverOnly) {
    if (!_mapWidget)
        return;
    _ui->labelDateRangeBegin->show();
    _ui->labelDateRangeEnd->show();
    _ui->frameDateRangeLine->show();
    if (_mapWidget->rangeWidth() != 0) {
        const int begin = isHoverOnly ? _mapWidget->hoverValue() : _mapWidget->dragValue();
        const SliderGeometry g = isHoverOnly ? _mapWidget->hover() : _mapWidget->slider();
        _rangeBegin = begin;
        _rangeEnd = begin + _mapWidget->rangeWidth();
        setSpacerWidth(_ui->spacerDateRangeLeft, g.left + 1);
        setSpacerWidth(_ui->spacerDateRangeRight, _mapWidget->width() - g.right);
        _ui->labelDateRangeBegin->setEnabled(!isHoverOnly);
        _ui->labelDateRangeEnd->setEnabled(!isHoverOnly);
        _ui->frameDateRangeLine->setEnabled(!isHoverOnly);
    } else {
        _rangeBegin = _minTime;
        _rangeEnd = _maxTime;
        setSpacerWidth(_ui->spacerDateRangeLeft, 1);
        setSpacerWidth(_ui->spacerDateRangeRight, 1);
    }
    _ui->labelDateRangeBegin->setText(secondsText(_rangeBegin, kLabelTimePattern));
    _ui->labelDateRangeEnd->setText(secondsText(_rangeEnd, kLabelTimePattern));
    _ui->horizontalLayout_6->invalidate();
}

void QLogModuleWidget::_loadPeriod() {
    if (!_hasRange() || !_mapWidget)
        return;
    updateSelectedDateTimeRangeLabels(false);
    // The period's labels follow the slider at once, also when nothing is loaded after all.
    processPendingEvents();
    if (_mapWidget->value() == _lastSliderValue)
        return;
    _lastSliderValue = _mapWidget->value();

    const TimeDivision division =
        calcTimeDivisions(std::int64_t(_maxTime) - _minTime, _mapWidget->width() - 2);
    if (division.pixels > 0) {
        _ui->labelDivTime->setText(
            QStringLiteral("1 деление = ") +
            durationToString(static_cast<std::uint64_t>(division.seconds) * 1000, false));
        _ui->labelDivTime->show();
        const TimeDivision rowDivision = calcTimeDivisions(std::int64_t(_rangeEnd) - _rangeBegin,
                                                           _ui->tableLogFiles->columnWidth(1) - 2);
        _ui->tableLogFiles->setHorizontalHeaderLabels(
            {QStringLiteral("Лог-файлы"),
             QStringLiteral("Карты лог-сообщений: 1 дел. = ") +
                 durationToString(static_cast<std::uint64_t>(rowDivision.seconds) * 1000, false)});
    }

    _mapWidget->setEnabled(false);
    _ui->buttonRefresh->setEnabled(false);
    _ui->tableLogFiles->setEnabled(false);
    _ui->tableLogFilePerfCounters->hide();
    _setMessageTableVisible(false);
    // The disabled controls and emptied tables show before the slow read of the period.
    processPendingEvents();

    _selectedLogFileRow = -1;
    for (QTableWidget* table : {_ui->tableLogFiles, _ui->tableLogFilePerfCounters}) {
        table->clearContents();
        table->setRowCount(0);
    }
    if (_model.logFileNames().isEmpty())
        _model.loadLogFilesList();
    const QStringList names = _model.logFileNames();
    if (!names.isEmpty()) {
        // The cleared tables are repainted before the new rows are built.
        processPendingEvents();
        _ui->tableLogFiles->setRowCount(static_cast<int>(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            auto* label = new QLabel(QLatin1Char(' ') + names[i]);
            label->setTextFormat(Qt::PlainText);
            _ui->tableLogFiles->setCellWidget(i, 0, label);
            auto* map = new QLogMessMapWidget(_model.logFileMesMap(names[i]),
                                              QLogMessMapWidget::LogFileMessages, _rangeBegin,
                                              _rangeEnd, i);
            connect(map, &QLogMessMapWidget::clicked, this,
                    &QLogModuleWidget::selectLogFileInTable);
            map->setSliderShown(false);
            _ui->tableLogFiles->setCellWidget(i, 1, map);
        }
        _model.loadLogMessages(QString(), _rangeBegin, _rangeEnd);
        // The log files' maps, filled by the read, are painted before the first file is chosen.
        processPendingEvents();
        _selectLogFile(0);
    }

    _mapWidget->setEnabled(true);
    _ui->buttonRefresh->setEnabled(true);
    _ui->tableLogFiles->setEnabled(true);
    _ui->tableLogFilePerfCounters->setVisible(!_model.counterNames().isEmpty());
    _setMessageTableVisible(!_model.rows().empty());
}

// --- the log file's messages --------------------------------------------------------------

QLogMessMapWidget* QLogModuleWidget::_logFileMap(int row) const {
    return qobject_cast<QLogMessMapWidget*>(_ui->tableLogFiles->cellWidget(row, 1));
}

void QLogModuleWidget::_markLogFileRow(int row, bool selected) {
    QTableWidget* table = _ui->tableLogFiles;
    if (row < 0 || row >= table->rowCount())
        return;
    if (selected)
        table->selectRow(row);
    else
        table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, 1), false);
    if (auto* label = qobject_cast<QLabel*>(table->cellWidget(row, 0))) {
        QFont font = label->font();
        font.setWeight(selected ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    }
}

void QLogModuleWidget::_setMessageTableVisible(bool visible) {
    _ui->tableLogMessages->setVisible(visible);
}

void QLogModuleWidget::_selectLogFile(int row) {
    if (row < 0 || row >= _ui->tableLogFiles->rowCount())
        return;
    if (row != _selectedLogFileRow) {
        _markLogFileRow(row, true);
        // The chosen row shows as selected before its messages are read.
        processPendingEvents();
        QLogMessMapWidget* map = _logFileMap(row);
        if (map)
            connect(map, &QLogMessMapWidget::valueChanged, this,
                    &QLogModuleWidget::scrollLogMessTableToRangeOnMap);
        if (_selectedLogFileRow >= 0) {
            _markLogFileRow(_selectedLogFileRow, false);
            if (QLogMessMapWidget* old = _logFileMap(_selectedLogFileRow)) {
                disconnect(old, &QLogMessMapWidget::valueChanged, nullptr, nullptr);
                old->setSliderShown(false);
                if (map) {
                    // Not a scroll of the messages still shown: they are about to go.
                    const QSignalBlocker blocker(map);
                    map->setValue(old->value());
                }
            }
            // The old row shows unmarked, its slider gone, before the messages are read.
            processPendingEvents();
        }
        if (map)
            map->setSliderShown(true);
        _selectedLogFileRow = row;
    }

    if (_rangeBegin == 0 || _rangeEnd == 0)
        return;
    _visibleRowsCount = -1;
    if (_model.logFileNames().isEmpty())
        _model.loadLogFilesList();
    const QStringList names = _model.logFileNames();
    if (row >= names.size())
        return;

    _ui->tableLogMessages->clearSpans();
    _model.loadLogMessages(names[row], _rangeBegin, _rangeEnd);
    // At once: the view may fetch rows as soon as events are processed, and must not fit
    // them by the flags of the log file shown before.
    _sizedRows.assign(_model.rows().size(), 0);
    // The window answers again before the counter graphs are built over the rows.
    processPendingEvents();
    _ui->labelLogFileNameAndDescr->setText(
        logFileTitleHtml(_model.logFileName(), _model.logFileDescription()));
    _setMessageTableVisible(!_model.rows().empty());
    _buildCounterGraphs();
    updateTableWidgetsWidth();
    _refitVisibleRows();
}

void QLogModuleWidget::_buildCounterGraphs() {
    QTableWidget* table = _ui->tableLogFilePerfCounters;
    table->clearContents();
    table->setRowCount(0);
    // The old graphs are gone from the screen before the new ones are built.
    processPendingEvents();
    const QStringList names = _model.counterNames();
    if (names.isEmpty()) {
        table->hide();
        return;
    }
    table->show();
    table->setRowCount(static_cast<int>(names.size()));
    const CLogMesRows& rows = _model.rows();
    for (int k = 0; k < names.size(); ++k) {
        const std::int64_t id = _model.counterIdByName(names[k]);
        if (id < 0)
            continue;
        const auto counterId = static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
        std::optional<StLogMesProps> carrier;
        for (std::size_t i = 0; i < rows.size() && !carrier; ++i)
            if (rows.type(i) == LogMesPerfStats && rows[i].counterID == counterId)
                carrier = rows[i];
        if (!carrier)
            continue;
        auto* graph = new QLogMessMapWidget(rows, QLogMessMapWidget::CounterGraph, _rangeBegin,
                                            _rangeEnd, counterId);
        connect(graph, &QLogMessMapWidget::valueChanged, this,
                &QLogModuleWidget::scrollLogMessTableToRangeOnMap);
        table->setCellWidget(k, 1, graph);
        auto* label = new QLabel(
            counterLabelHtml(names[k], carrier->color, table->rowHeight(k), graph->scaleTop()));
        label->setTextFormat(Qt::RichText);
        table->setCellWidget(k, 0, label);
        // A graph reads every loaded row once: the window answers between two of them.
        processPendingEvents();
    }
}

void QLogModuleWidget::resizeVisibleMessRows() {
    // Rows being read are not the rows the table shows.
    if (_model.isLoading())
        return;
    QTableView* view = _ui->tableLogMessages;
    const int rowHeight = std::max(1, view->verticalHeader()->defaultSectionSize());
    const int viewportHeight = view->viewport()->height();
    const int columns = _model.columnCount();
    int grownAbove = 0;
    auto fit = [&](int row) {
        const auto r = static_cast<std::size_t>(row);
        if (row < 0 || r >= _sizedRows.size() || _sizedRows[r] != 0)
            return;
        if (columns > 3 && _model.data(_model.index(row, 2)).toString().isEmpty())
            view->setSpan(row, 1, 1, columns - 2);
        const int top = view->rowViewportPosition(row);
        const int height = view->rowHeight(row);
        view->resizeRowToContents(row);
        _sizedRows[r] = 1;
        if (top < 0)
            grownAbove += view->rowHeight(row) - height;
    };
    // Only rows in view are fitted. With none in view (a pane of no height, the rows going
    // away with the model) none is: fitting every row handed out takes minutes.
    const bool anyInView = viewportHeight > 0;
    const int first = anyInView ? view->rowAt(0) : -1;
    int bottom = anyInView ? view->rowAt(viewportHeight - rowHeight / 2) : -1;
    if (bottom < 2) {
        _visibleRowsCount = viewportHeight / rowHeight;
        // The rows of a table not filled to its bottom are fitted as well, or a short log
        // file's multi-line messages would stay cut to one line. Each fitted row moves the
        // next one down.
        const int rows = view->verticalHeader()->count();
        for (int row = first;
             row >= 0 && row < rows && view->rowViewportPosition(row) < viewportHeight; ++row)
            fit(row);
    } else {
        for (int row = first; row >= 0 && row <= bottom; ++row)
            fit(row);
        bottom = view->rowAt(viewportHeight - rowHeight / 2);
        if (first >= 0 && first < bottom)
            _visibleRowsCount = bottom - first;
    }
    if (grownAbove != 0) {
        // The row at the top grew upwards out of view (the table is scrolled per pixel): the
        // lines in view stay where they were, as when scrolling up through a tall row. The
        // scroll range takes in the new height first.
        QMetaObject::invokeMethod(view, "updateGeometries", Qt::DirectConnection);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + grownAbove);
    }
    updateLogMessRangeWidth();
}

void QLogModuleWidget::updateLogMessRangeWidth() {
    if (_selectedLogFileRow == -1 || _visibleRowsCount <= 0)
        return;
    QLogMessMapWidget* map = _logFileMap(_selectedLogFileRow);
    if (!map)
        return;
    {
        const QSignalBlocker blocker(map);
        // The row at the top stands for the scroll value of a table scrolled per row.
        const VisibleSpan span = visibleRowsSpan(
            _model.rows(), std::max(0, _ui->tableLogMessages->rowAt(0)), _visibleRowsCount);
        // No rows, or every row in view: no slider.
        map->setRangeWidth(span.width);
        if (span.hasStart)
            map->setValue(span.start);
    }
    QTableWidget* graphs = _ui->tableLogFilePerfCounters;
    for (int k = 0; k < graphs->rowCount(); ++k) {
        if (auto* graph = qobject_cast<QLogMessMapWidget*>(graphs->cellWidget(k, 1))) {
            const QSignalBlocker blocker(graph);
            graph->setRangeWidth(map->rangeWidth());
            graph->setValue(map->value());
        }
    }
}

void QLogModuleWidget::_scrollToTime(int value) {
    if (_model.rowCount() == 0)
        return;
    _ui->tabWidgetLogMessages->setCurrentIndex(0);
    // The rows up to the time, in blocks as the view fetches them but announced at once: a
    // repaint and a fitting of row heights per block would cost more than the rows.
    const std::size_t from = _model.fetchMoreUntil(value);
    // The view takes in the fetched rows, so that the scroll bar's range reaches them.
    processPendingEvents();
    const CLogMesRows& rows = _model.rows();
    if (rows.empty() || _model.rowCount() == 0)
        return;
    const std::size_t row = std::min(lastRowNotLaterThan(rows, from, value),
                                     static_cast<std::size_t>(_model.rowCount() - 1));
    _ui->tableLogMessages->scrollTo(_model.index(static_cast<int>(row), 0),
                                    QAbstractItemView::PositionAtTop);
}

void QLogModuleWidget::updateTableWidgetsWidth() {
    for (QTableWidget* table : {_ui->tableLogFiles, _ui->tableLogFilePerfCounters}) {
        table->setColumnWidth(0, kFirstColumnWidth);
        table->setColumnWidth(1, std::max(20, table->width() - kMapColumnMargin));
    }
    _fitMessageColumns();
}

void QLogModuleWidget::_fitMessageColumns() {
    const std::vector<int> widths =
        messageColumnWidths(_model.columnCount(), _ui->tableLogMessages->width());
    for (std::size_t c = 0; c < widths.size(); ++c)
        _ui->tableLogMessages->setColumnWidth(static_cast<int>(c), widths[c]);
}

void QLogModuleWidget::updateLogFileMesMap(int logFileIndex) {
    if (QLogMessMapWidget* map = _logFileMap(logFileIndex))
        map->update();
}

void QLogModuleWidget::setMinimumValue() {
    if (_mapWidget)
        _mapWidget->setValue(_mapWidget->minimum());
}

void QLogModuleWidget::setMaximumValue() {
    if (_mapWidget)
        _mapWidget->setValue(_mapWidget->maximum());
}

// --- events -------------------------------------------------------------------------------

void QLogModuleWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(1, this, &QLogModuleWidget::updateDateTimeRange);
}

void QLogModuleWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!_mapWidget)
        return;
    updateRangeWidthComboBox();
    updateSelectedDateTimeRange();
    updateTableWidgetsWidth();
    _refitVisibleRows();
}

void QLogModuleWidget::_refitVisibleRows() {
    // Rows from the first in view to the last handed out get their heights again.
    QTableView* view = _ui->tableLogMessages;
    const int first = std::max(0, view->rowAt(0));
    const auto last =
        std::min<std::size_t>(static_cast<std::size_t>(_model.rowCount()), _sizedRows.size());
    for (std::size_t row = static_cast<std::size_t>(first); row < last; ++row)
        _sizedRows[row] = 0;
    resizeVisibleMessRows();
}

bool QLogModuleWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _ui->tableLogMessages && event->type() == QEvent::Resize) {
        _fitMessageColumns();
        _refitVisibleRows();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vesk::diag
