// One module's open LogDB database: the connection, its seven prepared statements and
// its transaction.
//
// Shared by every log file of the module and used only under the writers' mutex (see
// CLogDatabases). Every failure writes one line into the error log and is reported by the
// result; nothing throws.
//
// Another program may write the same file (two programs with one module name). Every
// statement of the connection waits while the other holds the file, up to BusyTimeoutMs of
// wall time, and a transaction takes the file for writing when it begins, so that a
// transaction never has to give way half done.
//
// The messages of the open transaction are counted per log file: when the transaction is
// lost (rolled back, or closed without its commit) they are added to their log files'
// losses and to the module's count of dropped messages that the error log has yet to get.
#pragma once

#include "devlib/core/Stopwatch.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk {

class CLogDBErrorLog;

// Messages of one log file that were accepted and are not in its database: lost to a full
// queue (a lost-messages marker was stored), refused, dropped with a transaction or while
// the database was unavailable, or given up when the log file closed. Only grows.
struct LogFileLosses {
    std::atomic<std::int64_t> count{0};
};

// What a look-up of a row by its ID found. A failed look-up carries no row id.
struct LogDBRowLookup {
    enum Status { Found, NotFound, Failed };
    Status status = Failed;
    std::int64_t rowId = 0;
};

class CLogDatabase {
public:
    // How long a statement waits while another connection holds the file: as long as 188
    // tries 16 ms apart. It looks again every BusyPollMs.
    static constexpr int BusyAttempts = 188;
    static constexpr int BusyPauseMs = 16;
    static constexpr int BusyTimeoutMs = BusyAttempts * BusyPauseMs;
    static constexpr int BusyPollMs = 1;

    explicit CLogDatabase(const CLogDBErrorLog& errors) : _errors(errors) {}
    // Closes without a commit: the database discards an open transaction (its messages are
    // counted as dropped).
    ~CLogDatabase() { close(); }
    CLogDatabase(const CLogDatabase&) = delete;
    CLogDatabase& operator=(const CLogDatabase&) = delete;

    // Opens (creating when missing) the database at `path`, runs the schema script and
    // prepares the statements; an open database is closed first.
    bool open(const std::string& path);
    // Finalises the statements and closes the connection; the day stays. An open
    // transaction is discarded and its messages counted as dropped.
    void close();
    bool isOpen() const { return _db != nullptr; }

    sqlite3* connection() const { return _db.get(); }
    sqlite3_stmt* statement(logdb::Statement s) const {
        return _statements[static_cast<int>(s)].get();
    }

    // Runs one SQL text (no rows expected). On failure errorText() holds the reason.
    bool execute(std::string_view sql);
    // Runs a prepared statement once and resets it; true only when it is done. Anything
    // else writes "Ошибка выполнения подготовленного SQL-запроса" with the reason.
    bool step(sqlite3_stmt* statement);
    // The rowid of the row of a table whose ID equals `id` (FindLogFileSql,
    // FindPerfCounterSql).
    LogDBRowLookup findRowID(std::string_view selectSql, std::int32_t id);

    // BEGIN IMMEDIATE: the transaction takes the file for writing at once, waiting while
    // another connection holds it. On failure writes its line; busy() tells whether the
    // file was held by another all the time.
    bool beginTransaction();
    bool busy() const { return _busy; }
    // COMMIT. On failure writes its line; after a busy database the transaction stays open
    // (the next commit tries again), after any other error it is rolled back.
    // inTransaction() follows the database.
    bool commitTransaction();
    // ROLLBACK when a transaction is open; a failure writes its line.
    void rollbackTransaction();
    // Moves what the "-wal" holds into the file and empties the "-wal" (a TRUNCATE
    // checkpoint), outside a transaction. It waits, up to the busy time-out, for another
    // program's writer and for readers still reading older frames; what it cannot move then
    // stays in the "-wal", as sound as before. True when the "-wal" was emptied.
    bool checkpoint();
    bool inTransaction() const { return _inTransaction; }
    // Seconds since the open transaction began (or since the last failed commit).
    float transactionAge() { return _transactionClock.elapsedSec(); }
    // Milliseconds since the last commit of this open file; nothing before the first.
    std::optional<double> msSinceCommit();

    // A message of a log file went into the open transaction.
    void noteInTransaction(const std::shared_ptr<LogFileLosses>& losses);
    // Dropped messages that no error line has counted yet; taking them resets the count.
    void addDropped(std::int64_t count) { _unreportedDropped += count; }
    std::int64_t takeUnreportedDropped() { return std::exchange(_unreportedDropped, 0); }
    // Messages given up when their log file closed (or the program ended) before they
    // could be stored, not yet counted by an error line.
    void addAbandoned(std::int64_t count) { _unreportedAbandoned += count; }
    std::int64_t takeUnreportedAbandoned() { return std::exchange(_unreportedAbandoned, 0); }

    // The id under which `bytes` is stored in MessTexts: the text's hash, or the next free
    // id after it when that id holds a different text. A new text is inserted with
    // argCount. Nothing after a database error (its line is written).
    std::optional<std::int32_t> textId(std::span<const std::uint8_t> bytes, std::int32_t argCount);

    // Writes a line into the error log.
    void reportError(std::string_view text, std::string_view detail) const;
    // The line for a parameter that could not be bound: the text, the code and ")", with
    // the database's error text as detail.
    void reportBindError(std::string_view text, int rc) const;
    const std::string& errorText() const { return _errorText; }

    // The day (days since 1970-01-01) of the file; kept across close.
    std::optional<std::int64_t> day() const { return _day; }
    void setDay(std::optional<std::int64_t> day) { _day = day; }

    // Writers of this module that are alive.
    int users() const { return _users; }
    void addUser() { ++_users; }
    void removeUser() { --_users; }

    // After a failure the database stays closed until a later message opens it again, at
    // the earliest a reopen window later (wall time).
    void noteFailure() {
        _failed = true;
        _failureClock.start();
    }
    bool failed() const { return _failed; }
    float secondsSinceFailure() { return _failureClock.elapsedSec(); }
    void clearFailure() { _failed = false; }
    // A message waited for the database as long as it may: until the database works again,
    // messages are dropped at once rather than waited for.
    bool unavailable() const { return _unavailable; }
    void setUnavailable(bool unavailable) { _unavailable = unavailable; }

    // Changes at every successful open and whenever a transaction is rolled back, unique in
    // the process: rows that a log file made sure of in an earlier open, or in a transaction
    // that is gone, are made again.
    std::uint64_t openSerial() const { return _openSerial; }

private:
    static int _busyHandler(void* self, int count);
    // The open transaction is gone without its commit: its messages are dropped.
    void _dropTransactionMessages();
    // Remembers the text stored under an id in this open file.
    void _rememberText(std::int32_t id, std::span<const std::uint8_t> bytes);
    // The stored text of an id: false after a database error; `found` says whether a row
    // exists.
    bool _readText(std::int32_t id, std::string& text, bool& found);

    const CLogDBErrorLog& _errors;
    logdb::SqliteConnection _db;
    std::array<logdb::SqliteStatement, logdb::StatementCount> _statements;
    logdb::SqliteStatement _findText;
    std::string _errorText;
    CStopwatch _transactionClock;
    bool _inTransaction = false;
    std::uint64_t _openSerial = 0;
    std::optional<std::int64_t> _day;
    int _users = 0;
    bool _failed = false;
    bool _unavailable = false;
    CStopwatch _failureClock;
    std::optional<CStopwatch> _commitClock;
    bool _busy = false;
    std::chrono::steady_clock::time_point _busySince;
    // Messages in the open transaction, by log file.
    std::vector<std::pair<std::shared_ptr<LogFileLosses>, std::int64_t>> _transactionMessages;
    std::int64_t _unreportedDropped = 0;
    std::int64_t _unreportedAbandoned = 0;
    // Texts known to be stored in this file, by id, so that a repeated text costs no
    // statement. Bounded in bytes; dropped on close.
    std::unordered_map<std::int32_t, std::string> _knownTexts;
    std::size_t _knownTextBytes = 0;
};

}  // namespace vesk
