#include "testtool/shell/QtReporter.h"

#include "qtcommon/MessageBox.h"

namespace vesk::testtool {

MessageResult QtReporter::show(const Message& message) {
    qtcommon::MessageBoxContent box;
    box.title = QString::fromStdString(message.caption);
    box.text = QString::fromStdString(message.text);
    box.icon = qtcommon::boxIcon(message.icon);
    box.buttons = qtcommon::boxButtons(message.buttons);
    box.staysOnTop = message.systemModal;
    // Before the main form is shown (start-up errors) the box stands alone, centred on the
    // screen, rather than over where the form will be.
    return qtcommon::resultOf(qtcommon::showMessageBox(box, m_parent));
}

}  // namespace vesk::testtool
