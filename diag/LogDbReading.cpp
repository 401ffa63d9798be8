/*
 * Opens a log database and turns failures to open, prepare or step into critical boxes shown
 * through the viewer context. Nothing is thrown here to signal them: the caller learns of an open
 * failure from the reader's state and of a read failure from the result of reportLogDbRead.
 */
#include "diag/LogDbReading.h"

namespace vesk::diag {

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");

}  // namespace

void showSqlPrepareError(CViewerContext& context, const QString& sql, const QString& error) {
    context.boxes().show({MessageIcon::Critical, kErrorTitle,
                          QStringLiteral("Ошибка подготовки SELECT-запроса \"") + sql +
                              QStringLiteral("\"\n") + error});
}

void showSqlStepError(CViewerContext& context, const QString& sql, int stepResult) {
    context.boxes().show({MessageIcon::Critical, kErrorTitle,
                          QStringLiteral("Ошибка выборки данных SELECT-запроса \"") + sql +
                              QStringLiteral("\"\n(stepResult=") + QString::number(stepResult) +
                              QStringLiteral(").")});
}

// `file` is what gets opened, while `path` serves only as the name in the box. The reader is
// returned even when opening failed, and states other than Failed pass without a box, so the
// caller has to look at the state itself.
logdb::CLogDBReader openLogDbFile(const std::filesystem::path& file, const QString& path,
                                  CViewerContext& context) {
    logdb::CLogDBReader reader(file, context.busyTimeoutMs);
    if (reader.state() == logdb::CLogDBReader::OpenState::Failed)
        context.boxes().show({MessageIcon::Critical, kErrorTitle,
                              QStringLiteral("Ошибка открытия файла с БД логов\n\"") + path +
                                  QStringLiteral("\"\n") +
                                  QString::fromStdString(reader.openError())});
    return reader;
}

bool reportLogDbRead(CViewerContext& context, const logdb::ReadEnd& end) {
    switch (end.kind) {
        case logdb::ReadEnd::Kind::Done:
            return true;
        case logdb::ReadEnd::Kind::PrepareFailed:
            showSqlPrepareError(context, QString::fromStdString(end.sql),
                                QString::fromStdString(end.error));
            return false;
        case logdb::ReadEnd::Kind::StepFailed:
            showSqlStepError(context, QString::fromStdString(end.sql), end.stepResult);
            return false;
    }
    // Reached only if kind holds none of the three values; such an end counts as a failed read,
    // without a box.
    return false;
}

}  // namespace vesk::diag
