#include "testtool/shell/QtReporter.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace vesk::testtool {

MessageResult QtReporter::show(const Message& message) {
    // Before the main form is shown (start-up errors) the box stands alone, centred on the
    // screen, rather than over where the form will be.
    QMessageBox box(m_parent != nullptr && m_parent->isVisible() ? m_parent : nullptr);
    box.setWindowTitle(QString::fromStdString(message.caption));
    box.setText(QString::fromStdString(message.text));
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
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    if (message.systemModal)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    if (message.buttons == MessageButtons::YesNo) {
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("Нет"));
    } else {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    }
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr)
        return MessageResult::Closed;
    switch (box.standardButton(const_cast<QAbstractButton*>(clicked))) {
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

}  // namespace vesk::testtool
