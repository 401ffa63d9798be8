// One module file of one day, opened read-only for a read of the viewer.
//
// Every failure is shown in a box titled "Ошибка" and the caller goes on with the next
// day. A database that a writer holds locked is waited for at most the context's busy
// time-out; after that the statement is reported like any other failure.
#pragma once

#include "devlib/logdb/SqliteHandles.h"
#include "diag/ViewerContext.h"

#include <QByteArray>
#include <QString>

#include <new>
#include <string>

namespace vesk::diag {

void showSqlPrepareError(CViewerContext& context, const QString& sql, const QString& error);
void showSqlStepError(CViewerContext& context, const QString& sql, int stepResult);

class CLogDbReadFile {
public:
    // A missing file is passed over silently; a file that does not open is reported.
    CLogDbReadFile(const QString& path, CViewerContext& context);
    // The same for a file named on disk by `file` as it is; boxes show it as `path`.
    CLogDbReadFile(const QByteArray& file, const QString& path, CViewerContext& context);

    bool isOpen() const { return _db != nullptr; }

    // Prepares `sql` and hands every result row to onRow(statement), which returns false
    // to stop early. A failed prepare or a step that ends other than "done" is reported;
    // rows handled before it stay with the caller. False when nothing could be read or
    // the read ended with an error.
    template <typename OnRow>
    bool select(const std::string& sql, OnRow&& onRow);

private:
    logdb::SqliteStatement prepare(const std::string& sql);

    CViewerContext& _context;
    logdb::SqliteConnection _db;
};

template <typename OnRow>
bool CLogDbReadFile::select(const std::string& sql, OnRow&& onRow) {
    if (!_db)
        return false;
    const logdb::SqliteStatement statement = prepare(sql);
    if (!statement)
        return false;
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
    if (rc == SQLITE_DONE)
        return true;
    showSqlStepError(_context, QString::fromStdString(sql), rc);
    return false;
}

}  // namespace vesk::diag
