// VeskTest_HID: sets up the USB key reader and binds its keys to VeskCenter's users.
// Usage: VeskTest_HID [--root <folder>]; the files are found under the program's own
// folder unless another root is given.
#include "peripherals/common/LinuxKeyboardSource.h"
#include "peripherals/common/SteadyClock.h"
#include "peripherals/hid/HidSettings.h"
#include "peripherals/hid/MainForm.h"
#include "peripherals/hid/MessageForm.h"
#include "platform/ProcessPath.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QStyleFactory>

#include <cstdio>

namespace {

QString programFolder() {
    const std::string exe = vesk::platform::processExePath(vesk::platform::currentProcessId());
    return exe.empty() ? QCoreApplication::applicationDirPath()
                       : QFileInfo(QString::fromStdString(exe)).absolutePath();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QString root = programFolder();
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--root") && i + 1 < args.size()) {
            root = args[++i];
        } else {
            std::fprintf(stderr, "usage: VeskTest_HID [--root <folder>]\n");
            return 2;
        }
    }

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
