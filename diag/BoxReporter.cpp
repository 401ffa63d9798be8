/*
 * Translates a DiagBox into message box content with a single Ok button and shows it with the
 * active window as parent.
 */
#include "diag/BoxReporter.h"

#include "qtcommon/MessageBox.h"

#include <QApplication>

namespace vesk::diag {

void CBoxReporter::show(const DiagBox& box) {
    qtcommon::MessageBoxContent content;
    content.title = box.title;
    content.text = box.text;
    content.icon = qtcommon::boxIcon(box.icon);
    content.buttons = qtcommon::boxButtons(MessageButtons::Ok);
    qtcommon::showMessageBox(content, QApplication::activeWindow());
}

}  // namespace vesk::diag
