/*
 * Condenses everything the viewer's model reads from a program folder into text lines, so that two
 * readings can be compared as plain lists. The folder scan comes first because the module names
 * are taken from the context afterwards. Each module is then read through a model of its own, and
 * the recorded boxes are added last so that those raised by the earlier steps are included.
 */
#include "ViewerReadAll.h"

#include "diag/QLogMessModel.h"
#include "diag/rules/LogsFolderScan.h"

#include <QBrush>
#include <QCryptographicHash>

namespace vesk::diag::test {

namespace {

QString readModule(CViewerContext& context, const QString& module) {
    QLogMessModel model(module, context);
    const std::int64_t first = model.firstMessageTime();
    const std::int64_t last = model.lastMessageTime();
    model.loadLogFilesList();
    model.loadAllMessagesMap();
    // Division drops the remainder, so the end is raised by one to keep the last message inside
    // the range: 5200 and 7900 give 5 to 8.
    const std::int64_t from = first / 1000, to = last / 1000 + 1;
    model.loadLogMessages({}, from, to);
    std::size_t mapRecords = 0;
    for (const QString& name : model.logFileNames())
        mapRecords += model.logFileMesMap(name).size();

    QCryptographicHash cells(QCryptographicHash::Sha1);
    std::size_t rows = 0;
    for (const QString& name : model.logFileNames()) {
        model.loadLogMessages(name, from, to);
        // Rows arrive in portions; without fetching until none remain, the row count and the
        // digest would cover only the first ones.
        while (model.canFetchMore({}))
            model.fetchMore({});
        rows += static_cast<std::size_t>(model.rowCount());
        for (int r = 0; r < model.rowCount(); ++r) {
            for (int c = 0; c < model.columnCount(); ++c) {
                const QModelIndex index = model.index(r, c);
                cells.addData(index.data().toString().toUtf8());
                const QRgb colour = index.data(Qt::BackgroundRole).value<QBrush>().color().rgb();
                cells.addData(QByteArray::number(colour));
            }
        }
    }
    return QStringLiteral(
               "%1: %2 log files, %3 messages in the map, %4 map records, %5 rows, "
               "cells %6")
        .arg(module)
        .arg(model.logFileNames().size())
        .arg(model.allMessagesMap().size())
        .arg(mapRecords)
        .arg(rows)
        .arg(QString::fromLatin1(cells.result().toHex()));
}

}  // namespace

QStringList readWholeFolder(CViewerContext& context, const CRecordingReporter& boxes) {
    QStringList lines;
    if (scanLogsFolder(context) == ScanResult::Ok) {
        // The loop runs over its own copy of the list, since readModule gets the context by a
        // reference through which it could be changed.
        const QStringList modules = context.moduleNames;
        for (const QString& module : modules)
            lines.append(readModule(context, module));
    }
    const auto& shown = boxes.shown();
    lines.append(QStringLiteral("boxes: %1").arg(shown.size()));
    for (const DiagBox& box : shown)
        lines.append(box.title + QStringLiteral(": ") + box.text);
    return lines;
}

}  // namespace vesk::diag::test
