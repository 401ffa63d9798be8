#include "peripherals/common/MessageReporter.h"

#include "qtcommon/MessageBox.h"

namespace vesk {

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::None:
            return QMessageBox::NoIcon;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Critical:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

std::vector<QMessageBox::StandardButton> boxButtons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return {QMessageBox::Ok};
        case MessageButtons::OkCancel:
            return {QMessageBox::Ok, QMessageBox::Cancel};
        case MessageButtons::YesNo:
            return {QMessageBox::Yes, QMessageBox::No};
        case MessageButtons::RetryDiscard:
            return {QMessageBox::Retry, QMessageBox::Discard};
    }
    return {QMessageBox::Ok};
}

MessageResult resultOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return MessageResult::Ok;
        case QMessageBox::Cancel:
            return MessageResult::Cancel;
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        case QMessageBox::Retry:
            return MessageResult::Retry;
        case QMessageBox::Discard:
            return MessageResult::Discard;
        default:
            return MessageResult::Closed;
    }
}

}  // namespace

MessageResult QtMessageReporter::show(const Message& message) {
    qtcommon::MessageBoxContent box;
    box.title = message.caption;
    // Texts keep the installation's CRLF line breaks; the box wants plain ones.
    box.text = QString(message.text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    box.icon = boxIcon(message.icon);
    box.buttons = boxButtons(message.buttons);
    return resultOf(qtcommon::showMessageBox(box, message.parent));
}

MessageResult ScriptedMessageReporter::show(const Message& message) {
    m_shown.push_back(message);
    if (m_answers.empty())
        return m_defaultAnswer;
    const MessageResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

}  // namespace vesk
