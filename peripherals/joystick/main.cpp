// VeskTest_Joystick: sets up the joystick that VeskCenter uses for camera control.
//
//   VeskTest_Joystick [--device /dev/input/eventN]
//
// Without --device the first joystick found is used. The settings file is
// "Configs/VeskCamJoy.cfg" beside the program.
#include "peripherals/common/EvdevJoystickSource.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/common/ProgramFolder.h"
#include "peripherals/common/QtTranslations.h"
#include "peripherals/common/SteadyClock.h"
#include "peripherals/joystick/MainForm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::installQtTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Настройка джойстика, которым VeskCenter управляет камерами."));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        QStringLiteral("device"),
        QStringLiteral("Устройство ввода джойстика (без него берётся первый найденный)."),
        QStringLiteral("путь"));
    parser.addOption(deviceOption);
    parser.process(app);

    vesk::SystemSteadyClock clock;
    vesk::EvdevJoystickSource joystick(clock, vesk::JoystickDeviceAccess::system(),
                                       parser.value(deviceOption).toStdString());
    vesk::QtMessageReporter reporter;
    vesk::joystick::TMainForm form(vesk::programFolder(), joystick, reporter);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
