// The viewer's side of reading a LogDB file (devlib/logdb/LogDBReader.h): what fails is
// shown in a box titled "Ошибка" and the caller goes on with the next day.
//
// A database that a writer holds locked is waited for at most the context's busy
// time-out; after that the statement is reported like any other failure.
#pragma once

#include "devlib/logdb/LogDBReader.h"
#include "diag/rules/ViewerContext.h"

#include <QString>

#include <filesystem>

namespace vesk::diag {

void showSqlPrepareError(CViewerContext& context, const QString& sql, const QString& error);
void showSqlStepError(CViewerContext& context, const QString& sql, int stepResult);

// Opens a day's module file, named on disk by `file`, for reading. A missing file is passed
// over silently; a file that does not open is shown, named as `path`.
logdb::CLogDBReader openLogDbFile(const std::filesystem::path& file, const QString& path,
                                  CViewerContext& context);

// Shows the box of a read that failed (a failed prepare or a step that ended other than
// "done"); rows read before it stay with the caller. False when the read failed.
// A file read without the newest messages of its "-wal" gets a warning, once per file.
bool reportLogDbRead(CViewerContext& context, const logdb::ReadEnd& end);

}  // namespace vesk::diag
