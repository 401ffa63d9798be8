#include "devlib/logdb/LogDBReader.h"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

namespace vesk::logdb {

namespace {

// Rows of one log file and period, joined with their texts and counter reports.
constexpr std::string_view FullRowsColumns =
    "SELECT Messages.Type, Messages.DateTime, Messages.MessArgList, Messages.DumpID, "
    "Messages.CPULoad, MessTexts.Message, MessTexts.ArgCount, PerfStats.Period, "
    "PerfStats.CallCount, PerfStats.DataCount, PerfStats.DataMax, PerfStats.TimeCount, "
    "PerfStats.TimeMax, PerfCounters.ID, PerfCounters.Color, PerfCounters.Name FROM Messages "
    "LEFT JOIN MessTexts ON MessTexts.ID=Messages.MessTextID LEFT JOIN PerfStats ON "
    "Messages.PerfStatsID!=0 AND PerfStats.RowID=Messages.PerfStatsID LEFT JOIN PerfCounters "
    "ON Messages.PerfStatsID!=0 AND PerfCounters.ID=PerfStats.CounterID ";
constexpr std::string_view MapColumns = "SELECT Type, DateTime FROM Messages ";
// Time order; the index on DateTime gives it (and rowid order within one time) unsorted.
constexpr std::string_view TimeOrder = " ORDER BY Messages.DateTime, Messages.RowID;";

// Columns of a full row.
namespace column {
enum : int {
    Type = 0,
    DateTime,
    MessArgList,
    DumpID,
    CPULoad,
    Message,
    ArgCount,
    Period,
    CallCount,
    DataCount,
    DataMax,
    TimeCount,
    TimeMax,
    CounterID,
    Color,
    CounterName,
};
}  // namespace column

std::span<const std::uint8_t> columnBytes(sqlite3_stmt* st, int column) {
    const void* blob = ::sqlite3_column_blob(st, column);
    const int size = ::sqlite3_column_bytes(st, column);
    if (blob == nullptr || size <= 0)
        return {};
    return {static_cast<const std::uint8_t*>(blob), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> upToZero(std::span<const std::uint8_t> bytes) {
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
}

template <typename T>
T clampedColumn(sqlite3_stmt* st, int column) {
    const std::int64_t v = ::sqlite3_column_int64(st, column);
    return static_cast<T>(
        std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Seconds as stored milliseconds, without overflow.
std::int64_t toMilliseconds(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -limit, limit) * 1000;
}

bool hasText(std::int32_t type, std::int32_t dumpId) {
    return (type >= LogMesInfo && type <= LogMesSuccess) || type == LogMesSeparator ||
           (type == LogMesDump && dumpId == 0);
}

// The columns of a full row that its type uses.
void decodeFullRow(sqlite3_stmt* st, MessageRow& row) {
    StLogMesProps& record = row.record;
    const std::int32_t type = record.type;
    if (type == LogMesDump)
        record.dumpID = ::sqlite3_column_int(st, column::DumpID);
    record.cpuLoad = clampedColumn<std::uint16_t>(st, column::CPULoad);
    if (hasText(type, record.dumpID)) {
        const auto stored = columnBytes(st, column::Message);
        if (!stored.empty()) {
            row.text = type == LogMesDump ? upToZero(stored) : stored;
            record.argCount = clampedColumn<std::uint8_t>(st, column::ArgCount);
            if (record.argCount != 0)
                row.args = columnBytes(st, column::MessArgList);
        }
    } else if (type == LogMesPerfStats) {
        record.period = clampedColumn<std::uint16_t>(st, column::Period);
        record.callCount = ::sqlite3_column_int(st, column::CallCount);
        record.dataCount = ::sqlite3_column_int64(st, column::DataCount);
        record.dataMax = ::sqlite3_column_int(st, column::DataMax);
        record.timeCount = ::sqlite3_column_int(st, column::TimeCount);
        record.timeMax = clampedColumn<std::uint16_t>(st, column::TimeMax);
        record.counterID = ::sqlite3_column_int(st, column::CounterID);
        record.color = ::sqlite3_column_int(st, column::Color);
        row.counterName = upToZero(columnBytes(st, column::CounterName));
    }
}

}  // namespace

std::string messagesSelect(std::uint32_t logFileId, std::int64_t fromSeconds,
                           std::int64_t toSeconds, MessageColumns columns) {
    return std::string(columns == MessageColumns::Full ? FullRowsColumns : MapColumns) +
           "WHERE LogFileID=" + std::to_string(static_cast<std::int32_t>(logFileId)) +
           " AND DateTime BETWEEN " + std::to_string(toMilliseconds(fromSeconds)) + " AND " +
           std::to_string(toMilliseconds(toSeconds)) + std::string(TimeOrder);
}

CLogDBReader::CLogDBReader(const std::filesystem::path& file, int busyTimeoutMs) {
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(file, statusError))
        return;
    _db = openSqlite(file.string(), SQLITE_OPEN_READONLY, &_openError);
    if (!_db) {
        _state = OpenState::Failed;
        return;
    }
    _state = OpenState::Opened;
    // A writer's lock is waited for, but never without end.
    ::sqlite3_busy_timeout(_db.get(), busyTimeoutMs);
}

ReadEnd CLogDBReader::_select(std::string_view sql,
                              const std::function<bool(sqlite3_stmt*)>& onRow) {
    ReadEnd end;
    if (!_db)
        return end;
    end.sql = sql;
    const SqliteStatement statement = prepareSqlite(_db.get(), sql);
    if (!statement) {
        end.kind = ReadEnd::Kind::PrepareFailed;
        end.error = sqliteErrorText(_db.get());
        return end;
    }
    int rc = SQLITE_DONE;
    try {
        while ((rc = ::sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (!onRow(statement.get())) {
                rc = SQLITE_DONE;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the rows: end the read as if stepping had stopped here.
    }
    if (rc != SQLITE_DONE) {
        end.kind = ReadEnd::Kind::StepFailed;
        end.stepResult = rc;
    }
    return end;
}

ReadEnd CLogDBReader::readLogFiles(const std::function<void(const LogFileRow&)>& onRow) {
    return _select(LogFilesSelect, [&](sqlite3_stmt* st) {
        LogFileRow row;
        row.id = static_cast<std::uint32_t>(::sqlite3_column_int(st, 0));
        row.name = upToZero(columnBytes(st, 1));
        row.description = upToZero(columnBytes(st, 2));
        onRow(row);
        return true;
    });
}

ReadEnd CLogDBReader::readAllMessages(const std::function<void(const MessageMapRow&)>& onRow) {
    return _select(AllMessagesSelect, [&](sqlite3_stmt* st) {
        MessageMapRow row;
        row.logFileId = static_cast<std::uint32_t>(::sqlite3_column_int(st, 0));
        row.type = ::sqlite3_column_int(st, 1);
        row.dateTime = ::sqlite3_column_int64(st, 2);
        onRow(row);
        return true;
    });
}

ReadEnd CLogDBReader::_readEdgeTime(std::string_view sql, std::optional<std::int64_t>& time) {
    time.reset();
    return _select(sql, [&](sqlite3_stmt* st) {
        time = ::sqlite3_column_int64(st, 0);
        return false;
    });
}

ReadEnd CLogDBReader::readFirstMessageTime(std::optional<std::int64_t>& time) {
    return _readEdgeTime(FirstTimeSelect, time);
}

ReadEnd CLogDBReader::readLastMessageTime(std::optional<std::int64_t>& time) {
    return _readEdgeTime(LastTimeSelect, time);
}

ReadEnd CLogDBReader::readMessages(std::uint32_t logFileId, std::int64_t fromSeconds,
                                   std::int64_t toSeconds, MessageColumns columns,
                                   const std::function<void(const MessageRow&)>& onRow) {
    const std::string sql = messagesSelect(logFileId, fromSeconds, toSeconds, columns);
    return _select(sql, [&](sqlite3_stmt* st) {
        MessageRow row;
        row.record.type = ::sqlite3_column_int(st, column::Type);
        row.record.dateTime = ::sqlite3_column_int64(st, column::DateTime);
        if (columns == MessageColumns::Full)
            decodeFullRow(st, row);
        onRow(row);
        return true;
    });
}

}  // namespace vesk::logdb
