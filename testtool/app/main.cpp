// VeskTest: installation and test of the analog equipment of a VESK installation.
//
//   VeskTest [--root FOLDER]
//
// FOLDER holds the installation's files ("configs", "VeskBtConfig.txt"); by default the
// program's own folder. The capture driver library is VESK_CAPTURE_DRIVER, else
// "libkolvane.so" beside the program; COM ports map to devices through VESK_COM<n>.
#include "platform/ProcessPath.h"
#include "platform/ProgramStart.h"
#include "testtool/app/TestForms.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/PaintingClock.h"
#include "testtool/shell/QtReporter.h"
#include "testtool/shell/StartUp.h"

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>

#include <exception>

int main(int argc, char* argv[]) {
    using namespace vesk::testtool;
    const vesk::platform::CommandOption options[] = {
        {"root", "папка",
         "Папка файлов установки (configs, VeskBtConfig.txt); она должна существовать. По "
         "умолчанию папка программы."}};
    const vesk::platform::ProgramStart start =
        vesk::platform::startWindowedProgram(argc, argv, "VeskTest", ProgramTitle, options);
    if (start.exitStatus)
        return *start.exitStatus;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QString());

    const vesk::platform::ProgramFolder program = vesk::platform::findProgramFolder();
    const std::filesystem::path& programFolder = program.folder;
    QtReporter reporter;
    try {
        ContextSettings settings;
        const std::optional<std::string> rootOption = start.commandLine.value("root");
        settings.root = rootOption ? std::filesystem::path(*rootOption) : programFolder;
        if (!refuseUnusableFolders(reporter, program, settings.root))
            return 1;
        settings.driverLibrary = captureDriverPath(programFolder);

        vesk::platform::InstanceLock copyLock;
        if (!refuseSecondCopy(reporter, copyLock, settings.lockFolder))
            return 0;

        PaintingClock clock;
        VeskTestContext context(reporter, clock, settings);
        TMainFormT form(context);
        reporter.setParent(&form);
        if (!form.FormCreate())
            return form.exitCode();
        // The test forms, created once at start, and the launchers that open them.
        TestForms testForms(form, context, programFolder);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        reporter.setParent(nullptr);
        reporter.show(
            {"VeskTest", e.what(), vesk::MessageIcon::Critical, vesk::MessageButtons::Ok, false});
        return 1;
    }
}
