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
    ArgCount,  // not read: a row's arguments are counted in its own list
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

// A "-wal" file begins with a header of this size; anything beyond it is frames.
constexpr std::uintmax_t WalHeaderBytes = 32;

bool walHasFrames(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(walFileOf(file), error);
    return !error && size > WalHeaderBytes;
}

// Seconds as stored milliseconds, without overflow.
std::int64_t toMilliseconds(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp(seconds, -limit, limit) * 1000;
}

// The last stored millisecond of a second, without overflow.
std::int64_t lastMillisecondOf(std::int64_t seconds) {
    const std::int64_t start = toMilliseconds(seconds);
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    return start > top - 999 ? top : start + 999;
}

// The whole argument records at the start of a MessArgList, within MaxArgListBytes; their
// number in `count`.
std::span<const std::uint8_t> wholeArgRecords(std::span<const std::uint8_t> list,
                                              std::uint8_t& count) {
    list = list.first(std::min(list.size(), MaxArgListBytes));
    std::size_t used = 0;
    count = 0;
    // Each record is [code][payload size][payload].
    while (list.size() - used >= 2 && list[used + 1] <= list.size() - used - 2) {
        used += 2u + list[used + 1];
        ++count;  // at most 127 records fit in 255 bytes
    }
    return list.first(used);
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
            row.args = wholeArgRecords(columnBytes(st, column::MessArgList), record.argCount);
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
           std::to_string(lastMillisecondOf(toSeconds)) +
           " AND typeof(Messages.DateTime)='integer'" + std::string(TimeOrder);
}

std::string immutableDatabaseUri(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::absolute(file, ignored);
    if (path.empty())
        path = file;
    const std::string& bytes = path.native();
    // "file:" then "//" and an empty authority before an absolute path; a relative path
    // (only when the current folder is gone) must not start with "//".
    std::string uri = bytes.starts_with('/') ? "file://" : "file:";
    constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~' || b == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += Hex[b >> 4];
            uri += Hex[b & 0x0F];
        }
    }
    return uri + "?immutable=1";
}

void removeIdleWalFiles(const std::filesystem::path& file) noexcept {
    try {
        std::error_code ec;
        if (std::filesystem::file_size(walFileOf(file), ec) != 0 || ec)
            return;  // none, or frames that a checkpoint would write into the file
        SqliteConnection db = openSqlite(file.string(), SQLITE_OPEN_READWRITE);
        if (!db)
            return;
        // The connection reaches the "-wal" only once it reads; closing it then removes both
        // files unless another connection holds the database.
        ::sqlite3_exec(db.get(), "SELECT 1 FROM sqlite_master LIMIT 1;", nullptr, nullptr, nullptr);
    } catch (...) {
        // Files left beside the database are harmless.
    }
}

void CLogDBReader::ReadConnectionCloser::operator()(sqlite3* db) const noexcept {
    ::sqlite3_close_v2(db);
    if (tidy)
        removeIdleWalFiles(file);
}

CLogDBReader::CLogDBReader(const std::filesystem::path& file, int busyTimeoutMs,
                           CPrivateCopies* copies)
    : _file(file), _copies(copies), _db(nullptr, ReadConnectionCloser{file, true}) {
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(file, statusError))
        return;
    _db.reset(openSqlite(file.string(), SQLITE_OPEN_READONLY, &_openError).release());
    if (!_db) {
        _state = OpenState::Failed;
        return;
    }
    _state = OpenState::Opened;
    // A writer's lock is waited for, but never without end.
    ::sqlite3_busy_timeout(_db.get(), busyTimeoutMs);
}

bool CLogDBReader::_reopenWithoutWriting() {
    // An immutable open reads the file alone: committed messages still in the "-wal" would
    // be passed over without a word.
    if (!walHasFrames(_file))
        return _reopenImmutable();
    if (_openPrivateCopy())
        return true;
    _newestMayBeMissing = true;
    return _reopenImmutable();
}

bool CLogDBReader::_openPrivateCopy() {
    std::shared_ptr<const CPrivateCopy> copy =
        _copies != nullptr ? _copies->copyOf(_file) : CPrivateCopy::make(_file);
    if (!copy)
        return false;
    SqliteConnection db = openSqlite(copy->file().string(), SQLITE_OPEN_READONLY);
    if (!db)
        return false;
    _copy = std::move(copy);
    // Nothing to tidy: the folder goes as a whole.
    _db = {db.release(), ReadConnectionCloser{_copy->file(), false}};
    return true;
}

bool CLogDBReader::_reopenImmutable() {
    // No locks are taken on an immutable file, so no busy time-out applies.
    SqliteConnection db =
        openSqlite(immutableDatabaseUri(_file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!db)
        return false;
    _db = {db.release(), ReadConnectionCloser{_file, false}};
    _immutable = true;
    return true;
}

ReadEnd CLogDBReader::_select(std::string_view sql,
                              const std::function<bool(sqlite3_stmt*)>& onRow) {
    if (!_db)
        return {};
    int failure = SQLITE_OK;
    ReadEnd end = _selectOnce(sql, onRow, failure);
    // The first read of a connection reads the schema and, in a WAL database, opens the
    // "-shm" and "-wal" files, creating them when missing: where that is refused, the file
    // is read as it lies on disk.
    const int primary = failure & 0xFF;
    if (!_hasRead && (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) &&
        _reopenWithoutWriting())
        end = _selectOnce(sql, onRow, failure);
    _hasRead = _hasRead || failure == SQLITE_OK;
    end.newestMayBeMissing = _newestMayBeMissing;
    end.file = _file;
    return end;
}

ReadEnd CLogDBReader::_selectOnce(std::string_view sql,
                                  const std::function<bool(sqlite3_stmt*)>& onRow, int& failure) {
    ReadEnd end;
    end.sql = sql;
    failure = SQLITE_OK;
    int prepared = SQLITE_OK;
    const SqliteStatement statement = prepareSqlite(_db.get(), sql, &prepared);
    if (!statement) {
        end.kind = ReadEnd::Kind::PrepareFailed;
        end.error = sqliteErrorText(_db.get());
        failure = prepared;
        return end;
    }
    int rc = SQLITE_DONE;
    bool handedOut = false;
    try {
        while ((rc = ::sqlite3_step(statement.get())) == SQLITE_ROW) {
            handedOut = true;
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
        if (!handedOut)
            failure = rc;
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
