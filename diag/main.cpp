// VeskDiag: the log viewer of the installation.
#include "diag/MainWindow.h"
#include "diag/ViewerFont.h"
#include "platform/ProgramStart.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    const vesk::platform::ProgramStart start = vesk::platform::startWindowedProgram(
        argc, argv, "VeskDiag",
        "Анализ логов и диагностика модулей: журналы из папки \"Logs\" рядом с программой.", {});
    if (start.exitStatus)
        return *start.exitStatus;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::diag::useViewerFont();
    vesk::diag::MainWindow window;
    window.show();
    return QApplication::exec();
}
