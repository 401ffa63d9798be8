// Everything the viewer reads of a program folder, step by step as the module tabs read it:
// the folder scan, and per module the first and last time, the log-file list, the
// all-messages map, the log-file maps of the whole range and every log file's rows, each
// row fetched and each cell's text and background built.
#pragma once

#include "diag/rules/DiagReporter.h"
#include "diag/rules/ViewerContext.h"

#include <QStringList>

namespace vesk::diag::test {

// One line per module:
//   "<module>: <n> log files, <n> messages in the map, <n> map records, <n> rows, cells <sha1>"
// where the digest covers every cell's text and colour; then "boxes: <n>" and each box shown
// (title, text): those that `boxes`, the context's reporter, recorded.
QStringList readWholeFolder(CViewerContext& context, const CRecordingReporter& boxes);

}  // namespace vesk::diag::test
