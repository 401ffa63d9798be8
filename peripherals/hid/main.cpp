// VeskTest_HID: sets up the USB key reader and binds its keys to VeskCenter's users.
// Usage: VeskTest_HID [--root <folder>]; the files are found under the program's own
// folder unless another root is given.
#include "peripherals/common/LinuxKeyboardSource.h"
#include "peripherals/common/ProgramFolder.h"
#include "peripherals/common/QtTranslations.h"
#include "peripherals/hid/HidSettings.h"
#include "peripherals/hid/MainForm.h"
#include "peripherals/hid/MessageForm.h"
#include "platform/ProgramStart.h"
#include "qtcommon/Clock.h"

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    const vesk::platform::CommandOption options[] = {
        {"root", "папка", "Папка с папкой \"Configs\" вместо папки программы."}};
    const vesk::platform::ProgramStart start = vesk::platform::startWindowedProgram(
        argc, argv, "VeskTest_HID",
        "Настройка USB-считывателя ключей и привязка ключей к пользователям VeskCenter.", options);
    if (start.exitStatus)
        return *start.exitStatus;

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    vesk::installQtTranslations(app);

    vesk::MessageFormReporter messages;
    const vesk::InstallationRoot root = vesk::findInstallationRoot(
        QString::fromStdString(start.commandLine.value("root").value_or("")));
    if (!root.problem.isEmpty()) {
        messages.show({.caption = QStringLiteral("Ошибка"),
                       .text = root.problem + QStringLiteral("\r\nПрограмма завершается."),
                       .icon = vesk::MessageIcon::Critical});
        return 1;
    }

    vesk::LinuxKeyboardSource keyboard;
    vesk::SystemClock clock;
    vesk::TMainForm form(vesk::HidPaths(root.folder), keyboard, clock, messages);
    // Centred on the screen, as the dialog always was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        form.move(screen->availableGeometry().center() - form.rect().center());
    }
    form.show();
    return app.exec();
}
