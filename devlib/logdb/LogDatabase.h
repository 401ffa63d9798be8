// One module's open LogDB database: the connection, its seven prepared statements and
// its transaction.
//
// Shared by every log file of the module and used only under the writers' mutex (see
// CLogDatabases). Every failure writes one line into the error log and is reported by the
// result; nothing throws.
#pragma once

#include "devlib/core/Stopwatch.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk {

class CLogDBErrorLog;

// What a look-up of a row by its ID found. A failed look-up carries no row id.
struct LogDBRowLookup {
    enum Status { Found, NotFound, Failed };
    Status status = Failed;
    std::int64_t rowId = 0;
};

class CLogDatabase {
public:
    // Busy answers to COMMIT and to look-ups are retried this often, 16 ms apart.
    static constexpr int BusyAttempts = 188;
    static constexpr int BusyPauseMs = 16;

    explicit CLogDatabase(const CLogDBErrorLog& errors) : _errors(errors) {}
    // Closes without a commit: the database discards an open transaction.
    ~CLogDatabase() { close(); }
    CLogDatabase(const CLogDatabase&) = delete;
    CLogDatabase& operator=(const CLogDatabase&) = delete;

    // Opens (creating when missing) the database at `path`, runs the schema script and
    // prepares the statements; an open database is closed first.
    bool open(const std::string& path);
    // Finalises the statements and closes the connection; the day stays.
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
    // FindPerfCounterSql). Busy answers are retried.
    LogDBRowLookup findRowID(std::string_view selectSql, std::int32_t id);

    // BEGIN; on failure writes its line.
    bool beginTransaction();
    // COMMIT, retried while the database is busy. On failure writes its line; after a busy
    // database the transaction stays open (the next commit tries again), after any other
    // error it is rolled back. inTransaction() follows the database.
    bool commitTransaction();
    // ROLLBACK when a transaction is open; a failure writes its line.
    void rollbackTransaction();
    bool inTransaction() const { return _inTransaction; }
    // Seconds since the open transaction began (or since the last failed commit).
    float transactionAge() { return _transactionClock.elapsedSec(); }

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
    // the earliest ReopenAfterSeconds later; the messages dropped meanwhile are counted.
    void noteFailure() {
        _failed = true;
        _failureClock.start();
    }
    bool failed() const { return _failed; }
    float secondsSinceFailure() { return _failureClock.elapsedSec(); }
    void clearFailure() {
        _failed = false;
        _droppedMessages = 0;
    }
    std::int64_t droppedMessages() const { return _droppedMessages; }
    void countDroppedMessage() { ++_droppedMessages; }

    // Changes at every successful open, unique in the process: rows that a log file made
    // sure of in an earlier open (or in a transaction rolled back since) are made again.
    std::uint64_t openSerial() const { return _openSerial; }

private:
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
    CStopwatch _failureClock;
    std::int64_t _droppedMessages = 0;
    // Texts known to be stored in this file, by id, so that a repeated text costs no
    // statement. Bounded in bytes; dropped on close.
    std::unordered_map<std::int32_t, std::string> _knownTexts;
    std::size_t _knownTextBytes = 0;
};

}  // namespace vesk
