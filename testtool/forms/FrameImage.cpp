/*
 * Keeps a QImage that callers draw into through an Rgb32Bitmap view and paints it scaled over the
 * whole widget; pixels written through the view reach the screen after refresh() has scheduled a
 * repaint.
 */
#include "testtool/forms/FrameImage.h"

#include <QPainter>

namespace vesk::testtool {

namespace {

// The form library's clGray and cl3DLight.
const QColor Gray(128, 128, 128);
const QColor Light3D(227, 227, 227);

}  // namespace

FrameImage::FrameImage(QWidget* parent) : QWidget(parent) {
    // Qt then leaves the background uncleared, so paintEvent must cover the whole widget, as both
    // its branches do.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

FrameImage::FrameImage(int bitmapWidth, int bitmapHeight, QWidget* parent) : FrameImage(parent) {
    m_image = QImage(bitmapWidth, bitmapHeight, QImage::Format_RGB32);
    m_image.fill(Gray);
}

Rgb32Bitmap FrameImage::bitmap() {
    return {m_image.bits(), m_image.width(), m_image.height(), m_image.bytesPerLine()};
}

// A change of size replaces m_image, so a view taken earlier may point at freed pixels; take a new
// view for each frame.
Rgb32Bitmap FrameImage::bitmap(int width, int height) {
    if (m_image.width() != width || m_image.height() != height) {
        m_image = QImage(width, height, QImage::Format_RGB32);
        m_image.fill(Qt::black);
    }
    return bitmap();
}

void FrameImage::fill(int width, int height, QColor colour) {
    bitmap(width, height);
    m_image.fill(colour);
}

void FrameImage::writeCaption(const QString& text, int pointSize) {
    QPainter p(&m_image);
    QFont font = p.font();
    font.setPointSize(pointSize);
    p.setFont(font);
    const QRect box = p.fontMetrics().boundingRect(text).translated(0, p.fontMetrics().ascent());
    p.fillRect(QRect(QPoint(0, 0), box.size()), Gray);
    p.setPen(Light3D);
    // drawText takes the baseline: at y = 0 the letters would lie above the bitmap.
    p.drawText(QPoint(0, p.fontMetrics().ascent()), text);
}

void FrameImage::refresh() {
    update();
    show();
}

void FrameImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_image.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), m_image);
}

}  // namespace vesk::testtool
