/*
 * Keeps one RGB32 picture that callers draw into through bitmap() and then show with refresh();
 * painting stretches it over the widget, or fills black while there is none.
 */
#include "testtool/forms/LiveImage.h"

#include <QPainter>

namespace vesk::testtool {

LiveImage::LiveImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Rgb32Bitmap LiveImage::bitmap(int width, int height) {
    // A new size allocates a new image, so an Rgb32Bitmap obtained earlier must not be used
    // afterwards.
    if (m_image.width() != width || m_image.height() != height) {
        m_image = QImage(width, height, QImage::Format_RGB32);
        m_image.fill(Qt::black);
    }
    return {m_image.bits(), m_image.width(), m_image.height(), m_image.bytesPerLine()};
}

void LiveImage::fill(int width, int height, QColor colour) {
    bitmap(width, height);
    m_image.fill(colour);
}

void LiveImage::refresh() {
    update();
    show();
}

void LiveImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_image.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), m_image);
}

}  // namespace vesk::testtool
