#include "diag/BoxReporter.h"

#include <QApplication>
#include <QMessageBox>

namespace vesk::diag {

void CBoxReporter::show(const DiagBox& box) {
    QMessageBox message(
        box.icon == DiagBoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Critical, box.title,
        box.text, QMessageBox::Ok, QApplication::activeWindow());
    message.setDefaultButton(QMessageBox::Ok);
    message.exec();
}

}  // namespace vesk::diag
