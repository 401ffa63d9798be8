#include "testtool/forms/TestDialog.h"

#include <QShowEvent>

namespace vesk::testtool {

void TestDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous() && !m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TestDialog::done(int result) {
    if (m_shown) {
        m_shown = false;
        FormClose();
    }
    QDialog::done(result);
}

}  // namespace vesk::testtool
