// Shows the key reader's message dialog with a text from a file, to look at it under a
// display server:  vesk_hid_message_shot TEXT-FILE [TIME-OUT-SECONDS]
#include "peripherals/hid/MessageForm.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QCoreApplication::arguments();
    QFile file(args.value(1));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const int timeout = args.value(2).toInt();
    return vesk::ShowMessageForm(timeout, QString::fromUtf8(file.readAll()),
                                 QStringLiteral("Ошибка"), vesk::kMsgFlagCancel);
}
