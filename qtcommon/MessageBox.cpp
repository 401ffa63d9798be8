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
    QMessageBox box(parent != nullptr && parent->isVisible() ? parent : nullptr);
    box.setWindowTitle(content.title);
    box.setText(content.text);
    box.setIcon(content.icon);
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
    return clicked != nullptr ? box.standardButton(clicked) : QMessageBox::NoButton;
}

}  // namespace vesk::qtcommon
