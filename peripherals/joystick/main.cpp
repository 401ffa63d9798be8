// VeskTest_Joystick: sets up the joystick that VeskCenter uses for camera control.
//
//   VeskTest_Joystick [--device /dev/input/eventN] [--root FOLDER]
//
// Without --device the first joystick found is used. The settings file is
// "Configs/VeskCamJoy.cfg" beside the program, or under FOLDER.
#include "peripherals/common/EvdevJoystickSource.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/common/ProgramFolder.h"
#include "peripherals/common/QtTranslations.h"
#include "peripherals/joystick/MainForm.h"
#include "platform/ProgramStart.h"
#include "qtcommon/Clock.h"

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>

// Setup runs in a fixed order: command line, QApplication, root folder, then the form. A failure
// in the first or third step ends the program before any joystick object exists.
int main(int argc, char* argv[]) {
    const vesk::platform::CommandOption options[] = {
        {"device", "путь", "Устройство ввода джойстика (без него берётся первый найденный)."},
        {"root", "папка", "Папка с папкой \"Configs\" вместо папки программы."}};
    const vesk::platform::ProgramStart start = vesk::platform::startWindowedProgram(
        argc, argv, "VeskTest_Joystick",
        "Настройка джойстика, которым VeskCenter управляет камерами.", options);
    // A set status ends the program here, before QApplication is constructed.
    if (start.exitStatus)
        return *start.exitStatus;

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::installQtTranslations(app);

    vesk::QtMessageReporter reporter;
    // A missing --root reaches the lookup as an empty string, just as an explicitly empty one
    // does.
    const vesk::InstallationRoot root = vesk::findInstallationRoot(
        QString::fromStdString(start.commandLine.value("root").value_or("")));
    if (!root.problem.isEmpty()) {
        reporter.show({.caption = QStringLiteral("Ошибка"),
                       .text = root.problem + QStringLiteral("\nПрограмма завершается."),
                       .icon = vesk::MessageIcon::Critical});
        return 1;
    }

    vesk::SystemClock clock;
    // The form keeps references to the reporter and the joystick, so both are declared before it
    // and destroyed after it.
    vesk::EvdevJoystickSource joystick(clock, vesk::JoystickDeviceAccess::system(),
                                       start.commandLine.value("device").value_or(""));
    vesk::joystick::TMainForm form(root.folder, joystick, reporter);
    // Subtracting half the form's size centres it. With 1920x1040 free at the origin and a 600x400
    // form, (959,519) - (299,199) gives (660,320). Without a primary screen the position is left
    // to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
