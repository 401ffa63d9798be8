// VeskDiag: the log viewer of the installation.
#include "devlib/logdb/PrivateCopies.h"
#include "diag/BoxReporter.h"
#include "diag/MainWindow.h"
#include "diag/ViewerFont.h"
#include "diag/rules/ViewerContext.h"
#include "platform/ProgramStart.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    const vesk::platform::ProgramStart start = vesk::platform::startWindowedProgram(
        argc, argv, "VeskDiag",
        "Анализ логов и диагностика модулей: журналы из папки \"Logs\" рядом с программой.", {});
    if (start.exitStatus)
        return *start.exitStatus;
    // Copies of day files that a viewer killed while it read them left behind.
    vesk::logdb::CPrivateCopies::removeLeftovers();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::diag::useViewerFont();
    vesk::diag::CBoxReporter boxes;
    vesk::diag::viewerContext().reporter = &boxes;
    vesk::diag::MainWindow window;
    window.show();
    return QApplication::exec();
}
