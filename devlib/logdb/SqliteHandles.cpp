/*
 * Each raw handle goes into its owner before the result code is judged, so failure paths release
 * it too. Failures come back as a null owner or a result code, with the error text copied out
 * first.
 */
#include "devlib/logdb/SqliteHandles.h"

namespace vesk::logdb {

SqliteConnection openSqlite(const std::string& path, int flags, std::string* error) {
    sqlite3* raw = nullptr;
    const int rc = ::sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // A failed open may still hand out a handle that carries the error text.
    SqliteConnection db(raw);
    if (rc == SQLITE_OK)
        return db;
    // When SQLite had no memory for a handle, db is null and the text comes from the code alone.
    if (error)
        *error = db ? sqliteErrorText(db.get()) : std::string(::sqlite3_errstr(rc));
    return nullptr;
}

SqliteStatement prepareSqlite(sqlite3* db, std::string_view sql, int* rc) {
    sqlite3_stmt* raw = nullptr;
    const int result =
        ::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc)
        *rc = result;
    SqliteStatement statement(raw);
    // Text holding only blanks or comments gives SQLITE_OK with a null statement, so null alone
    // does not mean an error.
    return result == SQLITE_OK ? std::move(statement) : nullptr;
}

int execSqlite(sqlite3* db, std::string_view script, std::string* error) {
    // sqlite3_exec wants a zero-terminated script.
    const std::string text(script);
    char* message = nullptr;
    const int rc = ::sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = message ? message : ::sqlite3_errstr(rc);
    ::sqlite3_free(message);
    return rc;
}

std::string sqliteErrorText(sqlite3* db) {
    return db ? ::sqlite3_errmsg(db) : "";
}

}  // namespace vesk::logdb
