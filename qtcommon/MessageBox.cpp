/*
 * Builds a QMessageBox from a content record, runs it to its end and reports the button that
 * closed it. The mappings stand on both sides of that call: boxIcon and boxButtons turn the shared
 * kinds into what the record holds, and resultOf turns the returned button into a shared result.
 * Nothing is kept between calls.
 */
#include "qtcommon/MessageBox.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

namespace vesk::qtcommon {

QString buttonCaption(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return QStringLiteral("OK");
        case QMessageBox::Cancel:
            return QStringLiteral("Отмена");
        case QMessageBox::Yes:
            return QStringLiteral("Да");
        case QMessageBox::No:
            return QStringLiteral("Нет");
        case QMessageBox::Retry:
            return QStringLiteral("Повторить");
        case QMessageBox::Discard:
            return QStringLiteral("Выйти без сохранения");
        default:
            return {};
    }
}

QMessageBox::StandardButton showMessageBox(const MessageBoxContent& content, QWidget* parent) {
    // Visibility is asked on each call, so the same parent is passed over before its show() and
    // used after it.
    QMessageBox box(parent != nullptr && parent->isVisible() ? parent : nullptr);
    box.setWindowTitle(content.title);
    box.setText(content.text);
    box.setIcon(content.icon);
    // The hint is added to the flags the box already has, so it stays a dialog. This comes before
    // exec() because setWindowFlags hides a widget that is already shown.
    if (content.staysOnTop)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    for (const QMessageBox::StandardButton button : content.buttons) {
        QPushButton* added = box.addButton(button);
        const QString caption = buttonCaption(button);
        if (!caption.isEmpty())
            added->setText(caption);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // The pointer is null after a bare done(). Closing the window counts as a click on Qt's escape
    // button, so an Ok-only box closed that way gives Ok.
    return clicked != nullptr ? box.standardButton(clicked) : QMessageBox::NoButton;
}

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
    // Reached only by a value outside the enumerators; the box then still has a button to close
    // it.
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

}  // namespace vesk::qtcommon
