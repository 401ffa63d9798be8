// Sole owners of SQLite connections and prepared statements.
//
// A connection is closed with sqlite3_close_v2, so a statement that outlives it by mistake
// keeps it alive until the statement is finalised instead of leaving it half closed.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace vesk::logdb {

struct SqliteConnectionCloser {
    void operator()(sqlite3* db) const noexcept { ::sqlite3_close_v2(db); }
};
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { ::sqlite3_finalize(statement); }
};

using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// Opens a database with sqlite3_open_v2 flags. Null on failure, with the database's error
// text in `error`.
SqliteConnection openSqlite(const std::string& path, int flags, std::string* error = nullptr);

// Prepares the first statement of `sql`. Null on failure (or for a text without a
// statement), with the result code in `rc` when given.
SqliteStatement prepareSqlite(sqlite3* db, std::string_view sql, int* rc = nullptr);

// Runs every statement of a script. The result code; on failure `error` gets the
// database's error text.
int execSqlite(sqlite3* db, std::string_view script, std::string* error = nullptr);

// The connection's current error text ("" without a connection).
std::string sqliteErrorText(sqlite3* db);

}  // namespace vesk::logdb
