/*
 * Turns the outcome of opening and reading a log database into message boxes, shown through the
 * context's reporter. openLogDbFile returns the reader whether or not it opened, and
 * reportLogDbRead takes the end of a read, picks the box for it and answers whether the read
 * completed. The files already warned about are remembered in the context, so reads that share a
 * context share that memory.
 */
#include "diag/rules/LogDbReading.h"

#include <QFile>

namespace vesk::diag {

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");

void showNewestMayBeMissing(CViewerContext& context, const std::filesystem::path& file) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(file.native()));
    if (context.filesMissingNewest.contains(path))
        return;
    // Noted before the box is shown, so that another read of this file while the modal box is open
    // does not warn a second time.
    context.filesMissingNewest.insert(path);
    context.boxes().show({MessageIcon::Warning, QStringLiteral("Предупреждение"),
                          QStringLiteral("Не удалось прочитать журнал файла с БД логов\n\"") +
                              path +
                              QStringLiteral("\"\nПоследние лог-сообщения могут отсутствовать.")});
}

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

logdb::CLogDBReader openLogDbFile(const std::filesystem::path& file, const QString& path,
                                  CViewerContext& context) {
    logdb::CLogDBReader reader(file, context.busyTimeoutMs, &context.privateCopies);
    // Only Failed brings a box. The reader goes back in every state, so the caller learns from
    // state() whether there is something to read.
    if (reader.state() == logdb::CLogDBReader::OpenState::Failed)
        context.boxes().show({MessageIcon::Critical, kErrorTitle,
                              QStringLiteral("Ошибка открытия файла с БД логов\n\"") + path +
                                  QStringLiteral("\"\n") +
                                  QString::fromStdString(reader.openError())});
    return reader;
}

bool reportLogDbRead(CViewerContext& context, const logdb::ReadEnd& end) {
    // Independent of how the read ended: a read that is Done can warn here and still return true,
    // and a failed one shows this warning first and its error box after it.
    if (end.newestMayBeMissing)
        showNewestMayBeMissing(context, end.file);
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
    // Reached only by a kind that no case names; it counts as a failed read, without a box.
    return false;
}

}  // namespace vesk::diag
