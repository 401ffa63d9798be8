#include "peripherals/common/MessageReporter.h"

#include <QMessageBox>
#include <QPushButton>

namespace vesk {

MessageResult QtMessageReporter::show(const Message& message) {
    // A box over a window that is not shown yet would be placed over where that window will
    // be made; without it, the box is centred on the screen.
    QWidget* parent =
        message.parent != nullptr && message.parent->isVisible() ? message.parent : nullptr;
    QMessageBox box(parent);
    box.setWindowTitle(message.caption);
    // Texts keep the installation's CRLF line breaks; the box wants plain ones.
    box.setText(QString(message.text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    switch (message.icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    const auto add = [&box](QMessageBox::StandardButton button, const char* text) {
        box.addButton(button)->setText(QString::fromUtf8(text));
    };
    switch (message.buttons) {
        case MessageButtons::Ok:
            add(QMessageBox::Ok, "OK");
            break;
        case MessageButtons::OkCancel:
            add(QMessageBox::Ok, "OK");
            add(QMessageBox::Cancel, "Отмена");
            break;
        case MessageButtons::YesNo:
            add(QMessageBox::Yes, "Да");
            add(QMessageBox::No, "Нет");
            break;
        case MessageButtons::RetryDiscard:
            add(QMessageBox::Retry, "Повторить");
            add(QMessageBox::Discard, "Выйти без сохранения");
            break;
    }
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr)
        return MessageResult::Closed;
    switch (box.standardButton(const_cast<QAbstractButton*>(clicked))) {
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

MessageResult ScriptedMessageReporter::show(const Message& message) {
    m_shown.push_back(message);
    if (m_answers.empty())
        return m_defaultAnswer;
    const MessageResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

}  // namespace vesk
