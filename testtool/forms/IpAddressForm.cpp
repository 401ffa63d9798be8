/*
 * Edits up to 32 camera addresses of the equipment configuration: showing the dialog loads the
 * fields and enables as many as the camera count says, and done() writes the enabled ones back
 * whatever its result.
 */
#include "testtool/forms/IpAddressForm.h"

#include "testtool/checks/IpTestRules.h"

#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>

namespace vesk::testtool {

TFIPaddr::TFIPaddr(TEquipConfig& config, std::function<std::int32_t()> cameraCount, QWidget* parent)
    : QDialog(parent), m_config(config), m_cameraCount(std::move(cameraCount)) {
    setObjectName("FIPaddr");
    setWindowTitle("Адреса  IP - камер");
    setFixedSize(445, 576);
    for (int n = 0; n < 32; ++n) {
        // Two columns of 16 rows, 34 pixels apart: n = 17 gives x = 230 and y = 10 + 34 * 1 = 44.
        const int x = n < 16 ? 10 : 230;
        const int y = 10 + 34 * (n % 16);
        auto* number = new QLabel(QString::number(n + 1), this);
        number->setGeometry(x, y + 4, 24, 18);
        m_edits[static_cast<std::size_t>(n)] = new QLineEdit(this);
        m_edits[static_cast<std::size_t>(n)]->setGeometry(x + 28, y, 170, 24);
        m_edits[static_cast<std::size_t>(n)]->setInputMask("000.000.000.000;_");
    }
}

void TFIPaddr::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system sends spontaneous show events, as when a minimised window is restored;
    // loading again then would discard what was typed.
    if (event->spontaneous())
        return;
    const std::int32_t count = m_cameraCount ? m_cameraCount() : 0;
    for (int n = 0; n < 32; ++n) {
        QLineEdit* e = m_edits[static_cast<std::size_t>(n)];
        const bool on = n < count;
        e->setEnabled(on);
        QPalette p = e->palette();
        p.setColor(QPalette::Base, on ? QColor(255, 255, 255) : QColor(240, 240, 240));
        e->setPalette(p);
        e->setText(
            QString::fromStdString(ipAddressText(m_config.IPAddr[static_cast<std::size_t>(n)])));
    }
}

void TFIPaddr::done(int result) {
    for (int n = 0; n < 32; ++n) {
        QLineEdit* e = m_edits[static_cast<std::size_t>(n)];
        if (!e->isEnabled())
            continue;
        // Text that doesn't parse leaves the stored address as it was, without a message.
        if (auto address = parseIpAddress(e->text().toStdString()))
            m_config.IPAddr[static_cast<std::size_t>(n)] = *address;
    }
    QDialog::done(result);
}

TTestWDForm::TTestWDForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TestWDForm");
    setWindowTitle("Проверка платы WD");
    setFixedSize(870, 640);
}

}  // namespace vesk::testtool
