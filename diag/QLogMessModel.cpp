/*
 * Loads one module's messages from its per-day database files and serves them to a table view.
 * Loads run synchronously but let pending events through while rows arrive, so other methods can
 * be re-entered halfway; the _loading and _fetching flags turn such calls away. The log-file list
 * comes first, because map records store positions in its sorted names. A load with a log-file
 * name replaces the table rows inside a model reset, and one with an empty name refills the
 * per-log-file maps. Loaded rows stay hidden from the view until fetchMore or fetchMoreUntil
 * raises _fetchedCount.
 */
#include "diag/QLogMessModel.h"

#include "diag/rules/Cp1251.h"
#include "diag/rules/LogDbReading.h"
#include "diag/rules/LogsFolderScan.h"

#include <QBrush>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace vesk::diag {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(32);

// True about every 32 ms: time to let the maps repaint.
class CProgressTick {
public:
    // The interval counts from construction, so a read that ends within 32 ms never ticks; callers
    // that need a last repaint must ask for it themselves.
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (now - _last <= kProgressInterval)
            return false;
        _last = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point _last = std::chrono::steady_clock::now();
};

// Holds a flag true for the life of a scope, so early returns clear it too. It clears the flag
// instead of restoring the former value, so callers test the flag before they create a scope; a
// nested one would end the outer guard early.
class CLoadingScope {
public:
    explicit CLoadingScope(bool& flag) : _flag(flag) { _flag = true; }
    ~CLoadingScope() { _flag = false; }
    CLoadingScope(const CLoadingScope&) = delete;
    CLoadingScope& operator=(const CLoadingScope&) = delete;

private:
    bool& _flag;
};

// The calendar date of a bound in seconds: 1970-01-01 plus whole days.
QDate dateOfSeconds(std::int64_t seconds) {
    // Division truncates toward zero, so a negative remainder takes one more day off: -1 gives 0
    // days, then -1, which is 1969-12-31, while 86399 stays on 1970-01-01.
    std::int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    return QDate(1970, 1, 1).addDays(days);
}

// Any slot may run in here and call back into the model, so the state must bear that at each call.
void processPendingEvents() {
    QCoreApplication::processEvents();
}

}  // namespace

// The context is held by reference and must outlive the model.
QLogMessModel::QLogMessModel(const QString& moduleName, CViewerContext& context)
    : QAbstractTableModel(nullptr), _context(context), _moduleName(moduleName) {}

QLogMessModel::~QLogMessModel() = default;

// The reader may come back closed; callers test isOpen() and skip that day.
logdb::CLogDBReader QLogMessModel::_openDay(const QString& dayFolder) {
    const QString logs = _context.logsFolder();
    return openLogDbFile(moduleDatabaseFile(logs, dayFolder, _moduleName),
                         logs + QLatin1Char('/') + dayFolder + QLatin1Char('/') + _moduleName +
                             QStringLiteral(".ldb"),
                         _context);
}

// Turns a log-file id into its position in the sorted names. The result is cached because the
// all-messages read asks once per message and indexOf is a linear search.
int QLogMessModel::_logFileIndex(std::uint32_t logFileId) {
    if (const auto it = _indexById.find(logFileId); it != _indexById.end())
        return it->second;
    // An id without a LogFiles row gets an empty name.
    const QString& name = _logFileNameById[logFileId];
    // With names A and B, an id named B gives 1. A name not in the list gives -1, which is cached
    // as well and becomes 65535 once stored in the 16-bit reserved2.
    const int index = _logFileNames.indexOf(name);
    _indexById.emplace(logFileId, index);
    return index;
}

// Ids are walked in ascending order, so the lowest id wins when several share a name; 0 means no
// match.
std::uint32_t QLogMessModel::_logFileIdOf(const QString& name) const {
    for (const auto& [id, known] : _logFileNameById)
        if (known == name)
            return id;
    return 0;
}

void QLogMessModel::loadLogFilesList() {
    if (_loading)
        return;
    CLoadingScope loading(_loading);
    _logFileNameById.clear();
    _logFileDescriptionById.clear();
    _logFileNames.clear();
    // Cached positions refer to the old name list and must go with it.
    _indexById.clear();
    const QStringList days = _context.dayFolders;
    for (const QString& day : days) {
        logdb::CLogDBReader file = _openDay(day);
        if (!file.isOpen())
            continue;
        reportLogDbRead(_context, file.readLogFiles([&](const logdb::LogFileRow& row) {
            // The first day that lists an id settles its name and description; later days only add
            // new ids.
            if (_logFileNameById.count(row.id) != 0)
                return;
            const QString name = fromCp1251(row.name);
            _logFileNameById[row.id] = name;
            _logFileNames.append(name);
            _logFileDescriptionById[row.id] = fromCp1251(row.description);
        }));
    }
    // Positions are handed out by _logFileIndex only after this sort; sorting later would make the
    // stored ones point at other names.
    std::sort(_logFileNames.begin(), _logFileNames.end());
    _logFilesCount = static_cast<int>(_logFileNames.size());
}

void QLogMessModel::loadAllMessagesMap() {
    if (_loading)
        return;
    scanLogsFolder(_context);
    // Must run before the loading scope below, since loadLogFilesList returns at once while
    // _loading is set.
    if (_logFileNames.isEmpty())
        loadLogFilesList();
    CLoadingScope loading(_loading);
    _allMessagesMap.clear();
    CProgressTick progress;
    // A copy, because events handled during the read may change the context's list.
    const QStringList days = _context.dayFolders;
    for (const QString& day : days) {
        logdb::CLogDBReader file = _openDay(day);
        if (!file.isOpen())
            continue;
        reportLogDbRead(_context, file.readAllMessages([&](const logdb::MessageMapRow& row) {
            StLogMesProps record;
            record.reserved2 = static_cast<std::uint16_t>(_logFileIndex(row.logFileId));
            record.type = row.type;
            record.dateTime = row.dateTime;
            _allMessagesMap.push_back(record);
            if (progress.due()) {
                emit updatedAllLogMesPropsList();
                processPendingEvents();
            }
        }));
    }
    _allMessagesMap.trim();
    // Shows the records added since the last tick, or all of them when the read was too short for
    // one.
    emit updatedAllLogMesPropsList();
}

// Walks the days from the oldest or the newest end and stops at the first that yields a time. With
// five days, the search for the last message starts at index 4. The optional tells a file without
// messages from a time of 0.
std::int64_t QLogMessModel::_edgeMessageTime(bool first) {
    const QStringList days = _context.dayFolders;
    for (int k = 0; k < days.size(); ++k) {
        const QString& day = days[first ? k : days.size() - 1 - k];
        logdb::CLogDBReader file = _openDay(day);
        if (!file.isOpen())
            continue;
        std::optional<std::int64_t> time;
        reportLogDbRead(_context,
                        first ? file.readFirstMessageTime(time) : file.readLastMessageTime(time));
        if (time)
            return *time;
    }
    return 0;
}

std::int64_t QLogMessModel::firstMessageTime() {
    return _edgeMessageTime(true);
}

std::int64_t QLogMessModel::lastMessageTime() {
    return _edgeMessageTime(false);
}

// Clearing _stats can change the column count, so this belongs inside a model reset.
void QLogMessModel::_clearRows() {
    _rows.clear();
    _counterNameById.clear();
    _counterNames.clear();
    _stats = StatsFlags{};
}

void QLogMessModel::loadLogMessages(const QString& logFileName, std::int64_t fromSeconds,
                                    std::int64_t toSeconds) {
    if (_loading || (fromSeconds == 0 && toSeconds == 0) || toSeconds < fromSeconds)
        return;
    scanLogsFolder(_context);
    const QStringList days = _context.dayFolders;
    const QList<QDate> dates = _context.dayDates;
    const QDate fromDate = dateOfSeconds(fromSeconds);
    const QDate toDate = dateOfSeconds(toSeconds);
    int first = 0;
    // Folders and dates are matched by index and expected in ascending order. For folders of the
    // 3rd, 5th and 8th and a period from the 4th to the 6th, first stops at the 5th.
    while (first < dates.size() && dates[first] < fromDate)
        ++first;
    if (first >= dates.size() || first >= days.size())
        return;
    int last = first;
    // Stops at the first day not before toDate, the 8th in that example, so the last file may lie
    // past the period; the bounds in seconds go to the reader as well. If every day is earlier,
    // the clamp below falls back to the newest.
    while (last < dates.size() && dates[last] < toDate)
        ++last;
    last = std::min(last, std::min(dates.size(), days.size()) - 1);

    CLoadingScope loading(_loading);
    const bool messageMode = !logFileName.isEmpty();
    std::uint32_t id = 0;
    std::vector<std::uint32_t> ids;
    if (messageMode) {
        id = _logFileIdOf(logFileName);
        beginResetModel();
        // The window keeps answering while the rows are read; until the reset ends, the
        // table finds no row to ask for.
        _fetchedCount = 0;
        _clearRows();
    } else {
        // Emptied in place, not erased: map widgets already hold views of these lists and repaint
        // from them as they refill.
        for (auto& [key, records] : _logFileMaps)
            records.clear();
        for (const auto& entry : _logFileNameById)
            ids.push_back(entry.first);
    }

    for (int d = first; d <= last; ++d) {
        logdb::CLogDBReader file = _openDay(days[d]);
        if (!file.isOpen())
            continue;
        if (messageMode) {
            _readLogFileMessages(file, id, fromSeconds, toSeconds, true);
        } else {
            for (std::uint32_t k : ids)
                _readLogFileMessages(file, k, fromSeconds, toSeconds, false);
        }
    }

    _rows.trim();
    for (auto& entry : _logFileMaps)
        entry.second.trim();
    if (messageMode) {
        _logFileName = logFileName;
        _logFileId = id;
        // The lookup adds an empty description for an id that has none.
        _logFileDescription = _logFileDescriptionById[id];
        _fetchedCount = 0;
        // _loading is still set here, so a view that reacts to the reset gets no rows yet; it
        // fetches them after this method returns.
        endResetModel();
    } else if (!_logFileNames.isEmpty()) {
        _logFileName = _logFileNames.first();
        _logFileId = _logFileIdOf(_logFileName);
        _logFileDescription = _logFileDescriptionById[_logFileId];
    }
}

void QLogMessModel::_readLogFileMessages(logdb::CLogDBReader& file, std::uint32_t logFileId,
                                         std::int64_t fromSeconds, std::int64_t toSeconds,
                                         bool fullRows) {
    // Stays valid while events run, since adding entries to a std::map does not move the existing
    // ones.
    CLogMesRecords* maps = fullRows ? nullptr : &_logFileMaps[logFileId];
    const int index = fullRows ? -1 : _logFileIndex(logFileId);
    CProgressTick progress;
    bool firstRow = true;

    const auto columns = fullRows ? logdb::MessageColumns::Full : logdb::MessageColumns::Map;
    const auto end = file.readMessages(
        logFileId, fromSeconds, toSeconds, columns, [&](const logdb::MessageRow& row) {
            const StLogMesProps& record = row.record;
            // A separator that leads a log file's messages in a day's file is not shown.
            const bool keep = !(firstRow && record.type == LogMesSeparator);
            firstRow = false;

            if (!fullRows) {
                if (keep)
                    maps->push_back(record);
                if (progress.due()) {
                    emit updatedLogMesPropsList(index);
                    processPendingEvents();
                }
                return;
            }

            if (record.type == LogMesPerfStats) {
                // The flags only ever turn on during a load: one report with a nonzero count is
                // enough to bring in its columns for the whole table.
                _stats.calls = _stats.calls || record.callCount != 0;
                _stats.data = _stats.data || record.dataCount != 0;
                _stats.time = _stats.time || record.timeCount != 0;
                // Widened through unsigned, so a counter id of -1 becomes 4294967295 and cannot be
                // mistaken for the -1 that counterIdByName returns when there are no counters.
                const auto counterKey =
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.counterID));
                if (_counterNameById.count(counterKey) == 0) {
                    const QString name = fromCp1251(row.counterName);
                    _counterNameById.emplace(counterKey, name);
                    _counterNames.append(name);
                }
            }
            if (keep)
                _rows.append(record, row.text, row.args);
            if (progress.due())
                processPendingEvents();
        });
    reportLogDbRead(_context, end);
}

CLogMesRecordsView QLogMessModel::logFileMesMap(const QString& logFileName) {
    // The lookup creates an empty list for a known log file not loaded yet, so a widget can take
    // its view before the records arrive.
    for (const auto& [id, name] : _logFileNameById)
        if (name == logFileName)
            return _logFileMaps[id];
    return _rows;
}

std::int64_t QLogMessModel::counterIdByName(const QString& name) const {
    if (_counterNameById.empty())
        return -1;
    for (const auto& [id, counterName] : _counterNameById)
        if (counterName == name)
            return static_cast<std::int64_t>(id);
    return 0;
}

int QLogMessModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _fetchedCount;
}

int QLogMessModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : messageColumnCount(_stats);
}

bool QLogMessModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !_loading && static_cast<std::size_t>(_fetchedCount) < _rows.size();
}

void QLogMessModel::fetchMore(const QModelIndex& parent) {
    // A view asking again from inside the insertion's signals would count rows twice.
    if (parent.isValid() || _fetching || _loading)
        return;
    // With 300 rows, successive calls hand out 128, 128 and 44, then nothing.
    const auto remaining = static_cast<std::int64_t>(_rows.size()) - _fetchedCount;
    const int k = static_cast<int>(std::min<std::int64_t>(remaining, FetchStep));
    if (k <= 0)
        return;
    CLoadingScope fetching(_fetching);
    // Qt takes the last row inclusively, so the first block is announced as 0 to 127. The count
    // must change between the begin and end calls.
    beginInsertRows(QModelIndex(), _fetchedCount, _fetchedCount + k - 1);
    _fetchedCount += k;
    endInsertRows();
}

std::size_t QLogMessModel::fetchMoreUntil(std::int64_t seconds) {
    // At least one row must be out already, or fetched - 1 below would wrap around.
    if (_fetching || _loading || _fetchedCount <= 0)
        return 0;
    // Qt numbers rows with int, so no more than that can be handed out.
    const std::size_t limit = std::min<std::size_t>(
        _rows.size(), static_cast<std::size_t>(std::numeric_limits<int>::max()));
    auto fetched = static_cast<std::size_t>(_fetchedCount);
    std::size_t lastBlockFrom = 0;
    // The blocks that fetchMore would hand out one at a time, counted without the view.
    while (fetched < limit && _rows.dateTime(fetched - 1) / 1000 < seconds) {
        lastBlockFrom = fetched - 1;
        fetched = std::min(limit, fetched + FetchStep);
    }
    if (fetched == static_cast<std::size_t>(_fetchedCount))
        return lastBlockFrom;
    CLoadingScope fetching(_fetching);
    beginInsertRows(QModelIndex(), _fetchedCount, static_cast<int>(fetched) - 1);
    _fetchedCount = static_cast<int>(fetched);
    endInsertRows();
    return lastBlockFrom;
}

QVariant QLogMessModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QString text = messageHeaderText(section, _stats);
    // Only a null text means no header; an empty one is still returned as a value.
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant QLogMessModel::data(const QModelIndex& index, int role) const {
    // Rows loaded but not yet handed out are refused too, and during a row load _fetchedCount is
    // 0, so no half-read row is touched.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || _rows.empty() ||
        index.row() >= _fetchedCount || static_cast<std::size_t>(index.row()) >= _rows.size())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const StLogMesProps record = _rows[row];
    const CellKind kind = cellKindAt(index.column(), _stats);
    if (kind == CellKind::None)
        return {};
    if (role == Qt::BackgroundRole)
        return QBrush(cellBackground(record, index.row(), index.column()));
    if (role != Qt::DisplayRole)
        return {};
    // A separator shows its message text in the time column, so that cell skips the plain value
    // path.
    const bool separatorText = record.type == LogMesSeparator && kind == CellKind::Time;
    if (kind != CellKind::Message && !separatorText)
        return valueCellText(kind, record);
    CounterLookup counter;
    if (record.type == LogMesPerfStats) {
        counter.anyCounters = !_counterNameById.empty();
        // The id must be widened exactly as when the names were stored, or negative ids would not
        // be found.
        const auto it = _counterNameById.find(
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.counterID)));
        if (it != _counterNameById.end())
            counter.name = &it->second;
    }
    return messageCellText(record, _rows.text(row), _rows.args(row), counter);
}

}  // namespace vesk::diag
