// Shows the joystick tool's windows with a scripted joystick, to look at them under a
// display server:  vesk_joystick_form_shot ROOT [dialog]
// ROOT must hold a "Configs" folder; the settings are written there on close.
#include "peripherals/common/MessageReporter.h"
#include "peripherals/joystick/JoyBtnParamsForm.h"
#include "peripherals/joystick/MainForm.h"
#include "peripherals/joystick/tests/ScriptedJoystick.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return 2;

    vesk::joystick::ScriptedJoystick joystick;
    joystick.hold(32767, 32767, 32767);
    vesk::QtMessageReporter reporter;
    vesk::joystick::TMainForm form(args[1], joystick, reporter);
    form.move(40, 40);
    form.show();
    // Calibrate around the centre, then lean the stick up and right with button 2 held.
    form.controller().resetCalibration();
    form.TimerTimer();
    joystick.hold(0, 0, 0);
    form.TimerTimer();
    joystick.hold(65535, 65535, 65535);
    form.TimerTimer();
    joystick.hold(52000, 15000, 45000, 1u << 1);

    if (args.size() > 2 && args[2] == QLatin1String("dialog")) {
        auto& dialog = form.btnParamsForm();
        dialog.prepare(2, form.controller().settings().buttons[2], false);
        dialog.move(740, 120);
        dialog.show();
    }
    return app.exec();
}
