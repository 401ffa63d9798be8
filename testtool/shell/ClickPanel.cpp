/*
 * Turns a label into a coloured area that signals left-button presses while it is enabled.
 */
#include "testtool/shell/ClickPanel.h"

#include <QMouseEvent>

namespace vesk::testtool {

ClickPanel::ClickPanel(QWidget* parent) : QLabel(parent) {
    // Without this the label would not paint the Window colour that setColours chooses.
    setAutoFillBackground(true);
}

void ClickPanel::setColours(const QColor& background, const QColor& text) {
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::WindowText, text);
    setPalette(p);
}

void ClickPanel::mousePressEvent(QMouseEvent* event) {
    // The signal goes out on the press, not the release.
    if (isEnabled() && event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

}  // namespace vesk::testtool
