/*
 * Ties a form's test to the dialog's life: m_shown pairs each start with one stop, and m_idle
 * drives the polling between them.
 */
#include "testtool/forms/TestDialog.h"

#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

#include <utility>

namespace vesk::testtool {

void TestDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous() && !m_shown) {
        m_shown = true;
        FormShow();
    }
}

QStatusBar* TestDialog::addStatusBar(const QString& objectName) {
    auto* bar = new QStatusBar(this);
    bar->setObjectName(objectName);
    bar->setSizeGripEnabled(false);
    return bar;
}

void TestDialog::setIdleStep(std::function<void()> step) {
    if (m_idle == nullptr) {
        // A zero timer fires whenever the event queue is empty.
        m_idle = new QTimer(this);
        m_idle->setInterval(0);
    }
    // Dropping the earlier connection makes a new step replace the old one; otherwise both would
    // run on each timeout.
    m_idle->disconnect();
    connect(m_idle, &QTimer::timeout, this, std::move(step));
}

void TestDialog::startIdle() {
    if (m_idle != nullptr)
        m_idle->start();
}

void TestDialog::stopIdle() {
    if (m_idle != nullptr)
        m_idle->stop();
}

void TestDialog::done(int result) {
    if (m_shown) {
        // Cleared before FormClose(), so a done() called from within it does not close twice.
        m_shown = false;
        FormClose();
    }
    QDialog::done(result);
}

}  // namespace vesk::testtool
