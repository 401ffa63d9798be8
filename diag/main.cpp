// VeskDiag: the log viewer of the installation.
#include "diag/MainWindow.h"
#include "platform/ProgramStart.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

int main(int argc, char** argv) {
    const vesk::platform::ProgramStart start = vesk::platform::startWindowedProgram(
        argc, argv, "VeskDiag",
        "Анализ логов и диагностика модулей: журналы из папки \"Logs\" рядом с программой.", {});
    if (start.exitStatus)
        return *start.exitStatus;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The forms' fixed sizes (the 122-pixel time column, the 80-pixel width box, the
    // 50-pixel date buttons) are made for Tahoma at 8 points. Where Tahoma is missing, a
    // sans-serif of about its width stands in; the usual stand-in is much wider.
    QFont::insertSubstitutions(
        QStringLiteral("Tahoma"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
         QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed")});
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    vesk::diag::MainWindow window;
    window.show();
    return QApplication::exec();
}
