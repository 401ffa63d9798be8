// VeskTest_HID: sets up the USB key reader and binds its keys to VeskCenter's users.
// Usage: VeskTest_HID [--root <folder>]; the files are found under the program's own
// folder unless another root is given.
#include "peripherals/common/LinuxKeyboardSource.h"
#include "peripherals/common/ProgramFolder.h"
#include "peripherals/common/QtTranslations.h"
#include "peripherals/common/SteadyClock.h"
#include "peripherals/hid/HidSettings.h"
#include "peripherals/hid/MainForm.h"
#include "peripherals/hid/MessageForm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::installQtTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Настройка USB-считывателя ключей и привязка ключей к пользователям VeskCenter."));
    parser.addHelpOption();
    const QCommandLineOption rootOption(
        QStringLiteral("root"),
        QStringLiteral("Папка с папкой \"Configs\" вместо папки программы."),
        QStringLiteral("папка"));
    parser.addOption(rootOption);
    parser.process(app);
    const QString root =
        parser.isSet(rootOption) ? parser.value(rootOption) : vesk::programFolder();

    vesk::LinuxKeyboardSource keyboard;
    vesk::SystemSteadyClock clock;
    vesk::MessageFormReporter messages;
    vesk::TMainForm form(vesk::HidPaths(root), keyboard, clock, messages);
    // Centred on the screen, as the dialog always was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        form.move(screen->availableGeometry().center() - form.rect().center());
    }
    form.show();
    return app.exec();
}
