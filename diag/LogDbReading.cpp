#include "diag/LogDbReading.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace vesk::diag {

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");

}  // namespace

void showSqlPrepareError(CViewerContext& context, const QString& sql, const QString& error) {
    context.boxes().show({DiagBoxIcon::Critical, kErrorTitle,
                          QStringLiteral("Ошибка подготовки SELECT-запроса \"") + sql +
                              QStringLiteral("\"\n") + error});
}

void showSqlStepError(CViewerContext& context, const QString& sql, int stepResult) {
    context.boxes().show({DiagBoxIcon::Critical, kErrorTitle,
                          QStringLiteral("Ошибка выборки данных SELECT-запроса \"") + sql +
                              QStringLiteral("\"\n(stepResult=") + QString::number(stepResult) +
                              QStringLiteral(").")});
}

CLogDbReadFile::CLogDbReadFile(const QString& path, CViewerContext& context)
    : CLogDbReadFile(QFile::encodeName(path), path, context) {}

CLogDbReadFile::CLogDbReadFile(const QByteArray& file, const QString& path, CViewerContext& context)
    : _context(context) {
    const std::string onDisk = file.toStdString();
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(onDisk, statusError))
        return;
    std::string error;
    _db = logdb::openSqlite(onDisk, SQLITE_OPEN_READONLY, &error);
    if (!_db) {
        context.boxes().show({DiagBoxIcon::Critical, kErrorTitle,
                              QStringLiteral("Ошибка открытия файла с БД логов\n\"") + path +
                                  QStringLiteral("\"\n") + QString::fromStdString(error)});
        return;
    }
    // A writer's lock is waited for, but never without end.
    ::sqlite3_busy_timeout(_db.get(), context.busyTimeoutMs);
}

logdb::SqliteStatement CLogDbReadFile::prepare(const std::string& sql) {
    int rc = SQLITE_OK;
    logdb::SqliteStatement statement = logdb::prepareSqlite(_db.get(), sql, &rc);
    if (!statement)
        showSqlPrepareError(_context, QString::fromStdString(sql),
                            QString::fromStdString(logdb::sqliteErrorText(_db.get())));
    return statement;
}

}  // namespace vesk::diag
