#include "testtool/shell/QtReporter.h"

#include "qtcommon/MessageBox.h"

namespace vesk::testtool {

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::None:
            return QMessageBox::NoIcon;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

MessageResult resultOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        case QMessageBox::Ok:
            return MessageResult::Ok;
        default:
            return MessageResult::Closed;
    }
}

}  // namespace

MessageResult QtReporter::show(const Message& message) {
    qtcommon::MessageBoxContent box;
    box.title = QString::fromStdString(message.caption);
    box.text = QString::fromStdString(message.text);
    box.icon = boxIcon(message.icon);
    if (message.buttons == MessageButtons::YesNo)
        box.buttons = {QMessageBox::Yes, QMessageBox::No};
    else
        box.buttons = {QMessageBox::Ok};
    box.staysOnTop = message.systemModal;
    // Before the main form is shown (start-up errors) the box stands alone, centred on the
    // screen, rather than over where the form will be.
    return resultOf(qtcommon::showMessageBox(box, m_parent));
}

}  // namespace vesk::testtool
