#include "devlib/logdb/LogDatabase.h"

#include "devlib/logdb/LogDBErrorLog.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace vesk {

using namespace logdb;

namespace {

// Texts remembered per open file; beyond this the memory starts again empty.
constexpr std::size_t KnownTextsLimitBytes = 4 * 1024 * 1024;
// Ids tried after a text's own hash before giving up (a run of taken ids this long means
// a damaged table rather than bad luck).
constexpr int TextIdProbes = 64;

std::atomic<std::uint64_t> s_openSerials{0};

std::string quoted(std::string_view prefix, std::string_view sql) {
    std::string text(prefix);
    text += '"';
    text += sql;
    text += '"';
    return text;
}

std::string_view withoutLineFeed(std::string_view sql) {
    while (!sql.empty() && sql.back() == '\n')
        sql.remove_suffix(1);
    return sql;
}

}  // namespace

int CLogDatabase::_busyHandler(void* self, int count) {
    CLogDatabase& db = *static_cast<CLogDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        db._busySince = now;
    if (now - db._busySince >= std::chrono::milliseconds(BusyTimeoutMs))
        return 0;
    // Short looks: the other program lets go of the file only for a moment between two of
    // its transactions.
    std::this_thread::sleep_for(std::chrono::milliseconds(BusyPollMs));
    return 1;
}

bool CLogDatabase::open(const std::string& path) {
    close();
    std::string error;
    logdb::SqliteConnection db =
        openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (!db) {
        reportError("Ошибка открытия/создания БД", error);
        return false;
    }
    // Every statement waits while another connection holds the file: a reader that looks at
    // a new file while it is being made, another program's writer of the same module.
    ::sqlite3_busy_handler(db.get(), &CLogDatabase::_busyHandler, this);
    // Until the file is in WAL mode, a connection that reads and then needs the write lock
    // another program holds is told "busy" at once (waiting could deadlock both). The script
    // only makes what is missing, so it runs again, within the wait a statement gets.
    const auto schemaStart = std::chrono::steady_clock::now();
    int schema = execSqlite(db.get(), SchemaScript, &error);
    while (schema == SQLITE_BUSY && std::chrono::steady_clock::now() - schemaStart <
                                        std::chrono::milliseconds(BusyTimeoutMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(BusyPollMs));
        error.clear();
        schema = execSqlite(db.get(), SchemaScript, &error);
    }
    if (schema != SQLITE_OK) {
        reportError(quoted("Ошибка выполнения SQL-запроса ", SchemaScript), error);
        return false;
    }
    std::array<logdb::SqliteStatement, StatementCount> statements;
    for (int i = 0; i < StatementCount; ++i) {
        statements[i] = prepareSqlite(db.get(), StatementTexts[i]);
        if (!statements[i]) {
            reportError(quoted("Ошибка подготовки SQL-запроса ", StatementTexts[i]),
                        sqliteErrorText(db.get()));
            return false;
        }
    }
    _findText = prepareSqlite(db.get(), FindTextSql);
    if (!_findText) {
        reportError(quoted("Ошибка подготовки SQL-запроса ", FindTextSql),
                    sqliteErrorText(db.get()));
        return false;
    }
    _db = std::move(db);
    _statements = std::move(statements);
    _transactionClock.start();
    _inTransaction = false;
    _commitClock.reset();
    _openSerial = ++s_openSerials;
    return true;
}

void CLogDatabase::close() {
    // Whatever the transaction held goes with the connection.
    _dropTransactionMessages();
    _findText.reset();
    for (auto& statement : _statements)
        statement.reset();
    _db.reset();
    _errorText.clear();
    _inTransaction = false;
    _knownTexts.clear();
    _knownTextBytes = 0;
}

bool CLogDatabase::execute(std::string_view sql) {
    _errorText.clear();
    if (!_db) {
        _errorText = "БД не открыта";
        return false;
    }
    return execSqlite(_db.get(), sql, &_errorText) == SQLITE_OK;
}

bool CLogDatabase::step(sqlite3_stmt* statement) {
    const int rc = ::sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        const std::string reason = (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                                       ? std::string("БД сейчас занята")
                                       : sqliteErrorText(_db.get());
        reportError("Ошибка выполнения подготовленного SQL-запроса", reason);
    }
    ::sqlite3_reset(statement);
    return rc == SQLITE_DONE;
}

LogDBRowLookup CLogDatabase::findRowID(std::string_view selectSql, std::int32_t id) {
    if (!_db)
        return {};
    int rc = SQLITE_OK;
    logdb::SqliteStatement select = prepareSqlite(_db.get(), selectSql, &rc);
    if (!select) {
        reportError(
            quoted("Ошибка подготовки SELECT-запроса ", selectSql),
            rc == SQLITE_OK ? std::string("sqliteSQLStmt == 0") : sqliteErrorText(_db.get()));
        return {};
    }
    ::sqlite3_bind_int(select.get(), 1, id);
    rc = ::sqlite3_step(select.get());
    if (rc == SQLITE_ROW)
        return {LogDBRowLookup::Found, ::sqlite3_column_int64(select.get(), 0)};
    if (rc == SQLITE_DONE)
        return {LogDBRowLookup::NotFound, 0};
    reportError("Ошибка выполнения SELECT-запроса",
                rc == SQLITE_BUSY ? std::string("БД сейчас занята") : sqliteErrorText(_db.get()));
    return {};
}

bool CLogDatabase::beginTransaction() {
    _busy = false;
    if (!execute(BeginTransactionSql)) {
        _busy = _db && ::sqlite3_errcode(_db.get()) == SQLITE_BUSY;
        reportError(quoted("Ошибка выполнения SQL-запроса ", withoutLineFeed(BeginTransactionSql)),
                    _errorText);
        // The database may have begun one all the same.
        _inTransaction = _db && ::sqlite3_get_autocommit(_db.get()) == 0;
        return false;
    }
    _inTransaction = true;
    _transactionClock.start();
    return true;
}

bool CLogDatabase::commitTransaction() {
    const bool done = execute(CommitTransactionSql);
    const bool busy = !done && _db && ::sqlite3_errcode(_db.get()) == SQLITE_BUSY;
    if (done) {
        _transactionMessages.clear();
        if (!_commitClock)
            _commitClock.emplace();
        _commitClock->start();
    } else {
        reportError(quoted("Ошибка выполнения SQL-запроса ", withoutLineFeed(CommitTransactionSql)),
                    _errorText);
        // A busy database may let the transaction through at the next try; any other
        // failure would refuse it every time, so it goes (rolled back, as after an error).
        if (!busy)
            rollbackTransaction();
    }
    // What the database says, not what was hoped for: a transaction that is still open
    // stays known, so it is not begun a second time.
    _inTransaction = _db && ::sqlite3_get_autocommit(_db.get()) == 0;
    if (!_inTransaction)
        _dropTransactionMessages();  // none left after a commit
    _transactionClock.start();
    return done;
}

void CLogDatabase::rollbackTransaction() {
    if (!_db || ::sqlite3_get_autocommit(_db.get()) != 0) {
        // The database ended the transaction itself (after a full disk, an I/O error).
        _inTransaction = false;
        _dropTransactionMessages();
        _openSerial = ++s_openSerials;
        return;
    }
    if (!execute(RollbackTransactionSql))
        reportError(
            quoted("Ошибка выполнения SQL-запроса ", withoutLineFeed(RollbackTransactionSql)),
            _errorText);
    _inTransaction = ::sqlite3_get_autocommit(_db.get()) == 0;
    if (!_inTransaction) {
        _dropTransactionMessages();
        // Rows that log files made sure of in the transaction are gone with it.
        _openSerial = ++s_openSerials;
    }
    // Texts remembered since the transaction began may be gone with it.
    _knownTexts.clear();
    _knownTextBytes = 0;
}

bool CLogDatabase::checkpoint() {
    if (!_db || ::sqlite3_get_autocommit(_db.get()) == 0)
        return false;
    // Without the writer's lock SQLite moves what it can without waiting (a PASSIVE one).
    return ::sqlite3_wal_checkpoint_v2(_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                       nullptr) == SQLITE_OK;
}

std::optional<double> CLogDatabase::msSinceCommit() {
    if (!_commitClock)
        return std::nullopt;
    return _commitClock->elapsedSec() * 1000.0;
}

void CLogDatabase::noteInTransaction(const std::shared_ptr<LogFileLosses>& losses) {
    for (auto& [logFile, count] : _transactionMessages)
        if (logFile == losses) {
            ++count;
            return;
        }
    _transactionMessages.emplace_back(losses, 1);
}

void CLogDatabase::_dropTransactionMessages() {
    for (auto& [logFile, count] : _transactionMessages) {
        logFile->count += count;
        _unreportedDropped += count;
    }
    _transactionMessages.clear();
}

void CLogDatabase::reportError(std::string_view text, std::string_view detail) const {
    _errors.write(text, detail);
}

void CLogDatabase::reportBindError(std::string_view text, int rc) const {
    std::string line(text);
    line += std::to_string(rc);
    line += ')';
    reportError(line, sqliteErrorText(_db.get()));
}

void CLogDatabase::_rememberText(std::int32_t id, std::span<const std::uint8_t> bytes) {
    if (_knownTextBytes + bytes.size() > KnownTextsLimitBytes) {
        _knownTexts.clear();
        _knownTextBytes = 0;
    }
    auto [it, inserted] =
        _knownTexts.try_emplace(id, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (inserted)
        _knownTextBytes += bytes.size();
}

bool CLogDatabase::_readText(std::int32_t id, std::string& text, bool& found) {
    sqlite3_stmt* select = _findText.get();
    ::sqlite3_bind_int(select, 1, id);
    const int rc = ::sqlite3_step(select);
    found = rc == SQLITE_ROW;
    if (found) {
        const void* blob = ::sqlite3_column_blob(select, 0);
        const int size = ::sqlite3_column_bytes(select, 0);
        text.assign(static_cast<const char*>(blob), blob ? static_cast<std::size_t>(size) : 0);
    }
    ::sqlite3_reset(select);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return true;
    reportError("Ошибка выполнения SELECT-запроса",
                rc == SQLITE_BUSY ? std::string("БД сейчас занята") : sqliteErrorText(_db.get()));
    return false;
}

std::optional<std::int32_t> CLogDatabase::textId(std::span<const std::uint8_t> bytes,
                                                 std::int32_t argCount) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto id = static_cast<std::uint32_t>(logdb::textId(text));
    sqlite3_stmt* insert = statement(Statement::InsertText);
    for (int probe = 0; probe < TextIdProbes; ++probe, ++id) {
        const auto signedId = static_cast<std::int32_t>(id);
        if (const auto known = _knownTexts.find(signedId); known != _knownTexts.end()) {
            if (known->second == text)
                return signedId;
            continue;
        }
        int rc = ::sqlite3_bind_int(insert, 1, signedId);
        if (rc != SQLITE_OK) {
            reportBindError("Ошибка подстановки ID текста лог-сообщения в SQL-запрос вставки (err=",
                            rc);
            return std::nullopt;
        }
        rc = ::sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            reportBindError("Ошибка подстановки текста лог-сообщения в SQL-запрос вставки (err=",
                            rc);
            return std::nullopt;
        }
        rc = ::sqlite3_bind_int(insert, 3, argCount);
        if (rc != SQLITE_OK) {
            reportBindError("Ошибка подстановки кол-ва аругментов в SQL-запрос вставки (err=", rc);
            return std::nullopt;
        }
        if (!step(insert))
            return std::nullopt;
        if (::sqlite3_changes(_db.get()) == 1) {
            _rememberText(signedId, bytes);
            return signedId;
        }
        // The id is taken: by this text (stored earlier) or by another one.
        std::string stored;
        bool found = false;
        if (!_readText(signedId, stored, found))
            return std::nullopt;
        if (!found)
            continue;  // cannot happen in a sound table; try the next id
        const bool same = stored == text;
        _rememberText(signedId,
                      {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()});
        if (same)
            return signedId;
    }
    reportError("Ошибка", "Не найден свободный ID для текста лог-сообщения");
    return std::nullopt;
}

}  // namespace vesk
