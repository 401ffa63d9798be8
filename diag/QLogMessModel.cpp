#include "diag/QLogMessModel.h"

#include "diag/Cp1251.h"
#include "diag/LogDbReading.h"
#include "diag/LogsFolderScan.h"

#include <QBrush>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

namespace vesk::diag {

namespace {

// Rows of one log file and period, joined with their texts and counter reports.
const char* const kFullRowsSelect =
    "SELECT Messages.Type, Messages.DateTime, Messages.MessArgList, Messages.DumpID, "
    "Messages.CPULoad, MessTexts.Message, MessTexts.ArgCount, PerfStats.Period, "
    "PerfStats.CallCount, PerfStats.DataCount, PerfStats.DataMax, PerfStats.TimeCount, "
    "PerfStats.TimeMax, PerfCounters.ID, PerfCounters.Color, PerfCounters.Name FROM Messages "
    "LEFT JOIN MessTexts ON MessTexts.ID=Messages.MessTextID LEFT JOIN PerfStats ON "
    "Messages.PerfStatsID!=0 AND PerfStats.RowID=Messages.PerfStatsID LEFT JOIN PerfCounters "
    "ON Messages.PerfStatsID!=0 AND PerfCounters.ID=PerfStats.CounterID ";
const char* const kMapSelect = "SELECT Type, DateTime FROM Messages ";
// Time order; the index on DateTime gives it (and rowid order within one time) unsorted.
const char* const kTimeOrder = " ORDER BY Messages.DateTime, Messages.RowID;";
const char* const kLogFilesSelect = "SELECT ID, Name, Description FROM LogFiles;";
const char* const kAllMessagesSelect =
    "SELECT LogFileID, Type, DateTime FROM Messages ORDER BY DateTime, RowID;";
const char* const kFirstTimeSelect =
    "SELECT DateTime FROM Messages ORDER BY DateTime, RowID LIMIT 1;";
const char* const kLastTimeSelect =
    "SELECT DateTime FROM Messages ORDER BY DateTime DESC, RowID DESC LIMIT 1;";

constexpr auto kProgressInterval = std::chrono::milliseconds(32);

// True about every 32 ms: time to let the maps repaint.
class CProgressTick {
public:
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

class CLoadingScope {
public:
    explicit CLoadingScope(bool& flag) : _flag(flag) { _flag = true; }
    ~CLoadingScope() { _flag = false; }
    CLoadingScope(const CLoadingScope&) = delete;
    CLoadingScope& operator=(const CLoadingScope&) = delete;

private:
    bool& _flag;
};

std::span<const std::uint8_t> columnBytes(sqlite3_stmt* st, int column) {
    const void* blob = ::sqlite3_column_blob(st, column);
    const int size = ::sqlite3_column_bytes(st, column);
    if (blob == nullptr || size <= 0)
        return {};
    return {static_cast<const std::uint8_t*>(blob), static_cast<std::size_t>(size)};
}

QString columnText(sqlite3_stmt* st, int column) {
    return fromCp1251UpToZero(columnBytes(st, column));
}

template <typename T>
T clampedColumn(sqlite3_stmt* st, int column) {
    const std::int64_t v = ::sqlite3_column_int64(st, column);
    return static_cast<T>(
        std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

std::span<const std::uint8_t> upToZero(std::span<const std::uint8_t> bytes) {
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
}

// Seconds as stored milliseconds, without overflow.
std::int64_t toMilliseconds(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -limit, limit) * 1000;
}

// The calendar date of a bound in seconds: 1970-01-01 plus whole days.
QDate dateOfSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    return QDate(1970, 1, 1).addDays(days);
}

void processPendingEvents() {
    QCoreApplication::processEvents();
}

}  // namespace

QLogMessModel::QLogMessModel(const QString& moduleName, CViewerContext& context)
    : QAbstractTableModel(nullptr), _context(context), _moduleName(moduleName) {}

QLogMessModel::~QLogMessModel() = default;

QString QLogMessModel::_databasePath(const QString& dayFolder) const {
    return _context.logsFolder() + QLatin1Char('/') + dayFolder + QLatin1Char('/') + _moduleName +
           QStringLiteral(".ldb");
}

QByteArray QLogMessModel::_databaseFile(const QString& dayFolder) const {
    return moduleDatabaseFile(_context.logsFolder(), dayFolder, _moduleName);
}

int QLogMessModel::_logFileIndex(std::uint32_t logFileId) {
    if (const auto it = _indexById.find(logFileId); it != _indexById.end())
        return it->second;
    // An id without a LogFiles row gets an empty name.
    const QString& name = _logFileNameById[logFileId];
    const int index = _logFileNames.indexOf(name);
    _indexById.emplace(logFileId, index);
    return index;
}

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
    _indexById.clear();
    const QStringList days = _context.dayFolders;
    for (const QString& day : days) {
        CLogDbReadFile file(_databaseFile(day), _databasePath(day), _context);
        if (!file.isOpen())
            continue;
        file.select(kLogFilesSelect, [&](sqlite3_stmt* st) {
            const auto id = static_cast<std::uint32_t>(::sqlite3_column_int(st, 0));
            if (_logFileNameById.count(id) != 0)
                return true;
            const QString name = columnText(st, 1);
            _logFileNameById[id] = name;
            _logFileNames.append(name);
            _logFileDescriptionById[id] = columnText(st, 2);
            return true;
        });
    }
    std::sort(_logFileNames.begin(), _logFileNames.end());
    _logFilesCount = static_cast<int>(_logFileNames.size());
}

void QLogMessModel::loadAllMessagesMap() {
    if (_loading)
        return;
    scanLogsFolder(_context);
    if (_logFileNames.isEmpty())
        loadLogFilesList();
    CLoadingScope loading(_loading);
    _allMessagesMap.clear();
    CProgressTick progress;
    const QStringList days = _context.dayFolders;
    for (const QString& day : days) {
        CLogDbReadFile file(_databaseFile(day), _databasePath(day), _context);
        if (!file.isOpen())
            continue;
        file.select(kAllMessagesSelect, [&](sqlite3_stmt* st) {
            StLogMesProps record;
            record.reserved2 = static_cast<std::uint16_t>(
                _logFileIndex(static_cast<std::uint32_t>(::sqlite3_column_int(st, 0))));
            record.type = ::sqlite3_column_int(st, 1);
            record.dateTime = ::sqlite3_column_int64(st, 2);
            _allMessagesMap.push_back(record);
            if (progress.due()) {
                emit updatedAllLogMesPropsList();
                processPendingEvents();
            }
            return true;
        });
    }
    _allMessagesMap.trim();
    emit updatedAllLogMesPropsList();
}

std::int64_t QLogMessModel::_edgeMessageTime(bool first) {
    const QStringList days = _context.dayFolders;
    for (int k = 0; k < days.size(); ++k) {
        const QString& day = days[first ? k : days.size() - 1 - k];
        CLogDbReadFile file(_databaseFile(day), _databasePath(day), _context);
        if (!file.isOpen())
            continue;
        std::int64_t time = 0;
        bool found = false;
        file.select(first ? kFirstTimeSelect : kLastTimeSelect, [&](sqlite3_stmt* st) {
            time = ::sqlite3_column_int64(st, 0);
            found = true;
            return false;
        });
        if (found)
            return time;
    }
    return 0;
}

std::int64_t QLogMessModel::firstMessageTime() {
    return _edgeMessageTime(true);
}

std::int64_t QLogMessModel::lastMessageTime() {
    return _edgeMessageTime(false);
}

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
    while (first < dates.size() && dates[first] < fromDate)
        ++first;
    if (first >= dates.size() || first >= days.size())
        return;
    int last = first;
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
        _clearRows();
    } else {
        for (auto& [key, records] : _logFileMaps)
            records.clear();
        for (const auto& entry : _logFileNameById)
            ids.push_back(entry.first);
    }

    for (int d = first; d <= last; ++d) {
        CLogDbReadFile file(_databaseFile(days[d]), _databasePath(days[d]), _context);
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
        _logFileDescription = _logFileDescriptionById[id];
        _fetchedCount = 0;
        endResetModel();
    } else if (!_logFileNames.isEmpty()) {
        _logFileName = _logFileNames.first();
        _logFileId = _logFileIdOf(_logFileName);
        _logFileDescription = _logFileDescriptionById[_logFileId];
    }
}

std::string QLogMessModel::messagesSelect(std::uint32_t logFileId, std::int64_t fromSeconds,
                                          std::int64_t toSeconds, bool fullRows) {
    return std::string(fullRows ? kFullRowsSelect : kMapSelect) +
           "WHERE LogFileID=" + std::to_string(static_cast<std::int32_t>(logFileId)) +
           " AND DateTime BETWEEN " + std::to_string(toMilliseconds(fromSeconds)) + " AND " +
           std::to_string(toMilliseconds(toSeconds)) + kTimeOrder;
}

void QLogMessModel::_readLogFileMessages(CLogDbReadFile& file, std::uint32_t logFileId,
                                         std::int64_t fromSeconds, std::int64_t toSeconds,
                                         bool fullRows) {
    const std::string sql = messagesSelect(logFileId, fromSeconds, toSeconds, fullRows);
    CLogMesRecords* maps = fullRows ? nullptr : &_logFileMaps[logFileId];
    const int index = fullRows ? -1 : _logFileIndex(logFileId);
    CProgressTick progress;
    bool firstRow = true;

    file.select(sql, [&](sqlite3_stmt* st) {
        StLogMesProps record;
        record.type = ::sqlite3_column_int(st, 0);
        record.dateTime = ::sqlite3_column_int64(st, 1);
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
            return true;
        }

        if (record.type == LogMesDump)
            record.dumpID = ::sqlite3_column_int(st, 3);
        record.cpuLoad = clampedColumn<std::uint16_t>(st, 4);
        std::span<const std::uint8_t> text;
        std::span<const std::uint8_t> args;
        const int type = record.type;
        if ((type >= LogMesInfo && type <= LogMesSuccess) || type == LogMesSeparator ||
            (type == LogMesDump && record.dumpID == 0)) {
            const auto stored = columnBytes(st, 5);
            if (!stored.empty()) {
                text = type == LogMesDump ? upToZero(stored) : stored;
                record.argCount = clampedColumn<std::uint8_t>(st, 6);
                if (record.argCount != 0)
                    args = columnBytes(st, 2);
            }
        } else if (type == LogMesPerfStats) {
            record.period = clampedColumn<std::uint16_t>(st, 7);
            record.callCount = ::sqlite3_column_int(st, 8);
            record.dataCount = ::sqlite3_column_int64(st, 9);
            record.dataMax = ::sqlite3_column_int(st, 10);
            record.timeCount = ::sqlite3_column_int(st, 11);
            record.timeMax = clampedColumn<std::uint16_t>(st, 12);
            record.counterID = ::sqlite3_column_int(st, 13);
            record.color = ::sqlite3_column_int(st, 14);
            _stats.calls = _stats.calls || record.callCount != 0;
            _stats.data = _stats.data || record.dataCount != 0;
            _stats.time = _stats.time || record.timeCount != 0;
            const auto counterKey =
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.counterID));
            if (_counterNameById.count(counterKey) == 0) {
                const QString name = columnText(st, 15);
                _counterNameById.emplace(counterKey, name);
                _counterNames.append(name);
            }
        }
        if (keep)
            _rows.append(record, text, args);
        return true;
    });
}

const CLogMesRecords& QLogMessModel::logFileMesMap(const QString& logFileName) {
    for (const auto& [id, name] : _logFileNameById)
        if (name == logFileName)
            return _logFileMaps[id];
    return _rows.records();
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
    return !parent.isValid() && static_cast<std::size_t>(_fetchedCount) < _rows.size();
}

void QLogMessModel::fetchMore(const QModelIndex& parent) {
    // A view asking again from inside the insertion's signals would count rows twice.
    if (parent.isValid() || _fetching)
        return;
    const auto remaining = static_cast<std::int64_t>(_rows.size()) - _fetchedCount;
    const int k = static_cast<int>(std::min<std::int64_t>(remaining, FetchStep));
    if (k <= 0)
        return;
    CLoadingScope fetching(_fetching);
    beginInsertRows(QModelIndex(), _fetchedCount, _fetchedCount + k - 1);
    _fetchedCount += k;
    endInsertRows();
}

QVariant QLogMessModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QString text = messageHeaderText(section, _stats);
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant QLogMessModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || _rows.empty() ||
        index.row() >= _fetchedCount || static_cast<std::size_t>(index.row()) >= _rows.size())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const StLogMesProps& record = _rows[row];
    const CellKind kind = cellKindAt(index.column(), _stats);
    if (kind == CellKind::None)
        return {};
    if (role == Qt::BackgroundRole)
        return QBrush(cellBackground(record, index.row(), index.column()));
    if (role != Qt::DisplayRole)
        return {};
    const bool separatorText = record.type == LogMesSeparator && kind == CellKind::Time;
    if (kind != CellKind::Message && !separatorText)
        return valueCellText(kind, record);
    CounterLookup counter;
    if (record.type == LogMesPerfStats) {
        counter.anyCounters = !_counterNameById.empty();
        const auto it = _counterNameById.find(
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.counterID)));
        if (it != _counterNameById.end())
            counter.name = &it->second;
    }
    return messageCellText(record, _rows.text(row), _rows.args(row), counter);
}

}  // namespace vesk::diag
