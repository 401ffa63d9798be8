// Shows the message table and the settings window on a program folder, to look at them
// under a display server:  vesk_diag_cells_shot FOLDER MODULE LOGFILE
// FOLDER holds "Logs" (vesk_diag_demo writes one). The table shows the log file's rows of
// all loaded days through the message model and its delegate.
#include "diag/QLogMessDelegate.h"
#include "diag/QLogMessModel.h"
#include "diag/QSettingsForm.h"
#include "diag/rules/LogsFolderScan.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>

#include <algorithm>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    using namespace vesk::diag;
    CViewerContext& context = viewerContext();
    context.programDir = args[1];
    if (scanLogsFolder(context) != ScanResult::Ok)
        return 1;

    QLogMessModel model(args[2], context);
    model.loadLogFilesList();
    model.loadLogMessages(args[3], model.firstMessageTime() / 1000,
                          model.lastMessageTime() / 1000 + 1);
    QLogMessDelegate delegate;
    QTableView table;
    table.setItemDelegate(&delegate);
    table.setModel(&model);
    table.verticalHeader()->hide();
    table.verticalHeader()->setDefaultSectionSize(20);
    table.resize(1180, 560);
    table.move(10, 10);
    const int n = model.columnCount();
    table.setColumnWidth(0, 122);
    table.setColumnWidth(1, n == 3 ? table.width() - 183 : table.width() + 52 - 70 * n);
    for (int c = 2; c < n - 1; ++c)
        table.setColumnWidth(c, c == 2 ? 45 : 70);
    table.setColumnWidth(n - 1, 45);
    table.show();
    // Once the table is laid out: rows up to the one asked for, heights fitted to their
    // cells as the module tab fits the visible rows.
    const int top = args.size() > 4 ? args[4].toInt() : 0;
    QTimer::singleShot(200, [&] {
        while (model.canFetchMore({}) && model.rowCount() < top + 40)
            model.fetchMore({});
        for (int r = top; r < std::min(top + 40, model.rowCount()); ++r)
            table.resizeRowToContents(r);
        // Scrolled once the new rows are laid out.
        QTimer::singleShot(
            100, [&] { table.scrollTo(model.index(top, 0), QAbstractItemView::PositionAtTop); });
    });

    QSettingsForm settings(nullptr, context);
    settings.move(420, 640);
    settings.show();
    return app.exec();
}
