// The modal message box of VeskTest, the peripheral tools and the log viewer: a QMessageBox
// with the standard buttons captioned in Russian. Each program's reporter fills it from the
// shared message kinds and takes its result back as one of them.
#pragma once

#include "qtcommon/MessageTypes.h"

#include <QMessageBox>
#include <QString>

#include <vector>

class QWidget;

namespace vesk::qtcommon {

struct MessageBoxContent {
    QString title;                                     // the box's window title
    QString text;                                      // shown as it is
    QMessageBox::Icon icon = QMessageBox::NoIcon;      // the picture beside the text
    std::vector<QMessageBox::StandardButton> buttons;  // added in this order
    bool staysOnTop = false;                           // above other programs' windows too
};

// The caption of a standard button: "OK", "Отмена", "Да", "Нет", "Повторить" and, for
// Discard, "Выйти без сохранения"; empty for any other, which keeps Qt's own caption.
QString buttonCaption(QMessageBox::StandardButton button);

// Shows the box modally and returns the button that closed it; NoButton when it ended
// without one. The box is modal to `parent` once that window is shown; before (start-up
// errors), it stands alone, centred on the screen, rather than over where the window will be.
QMessageBox::StandardButton showMessageBox(const MessageBoxContent& content, QWidget* parent);

// The shared message kinds in the box's terms, and back: a button that is none of the
// seam's gives Closed.
QMessageBox::Icon boxIcon(MessageIcon icon);
std::vector<QMessageBox::StandardButton> boxButtons(MessageButtons buttons);
MessageResult resultOf(QMessageBox::StandardButton button);

}  // namespace vesk::qtcommon
