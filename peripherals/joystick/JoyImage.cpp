/*
 * Draws the stick's picture into an image kept between paints: draw() renders and requests a
 * repaint, and paintEvent() just copies the image to the widget.
 */
#include "peripherals/joystick/JoyImage.h"

#include "peripherals/joystick/JoystickMotion.h"

#include <QPainter>

namespace vesk::joystick {

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

}  // namespace

JoyImage::JoyImage(QWidget* parent) : QWidget(parent), m_image(kSize, kSize, QImage::Format_RGB32) {
    setObjectName(QStringLiteral("JoyImage"));
    setFixedSize(kSize, kSize);
    // A new QImage has undefined pixels, so the centred picture is drawn before the first paint.
    draw(0, 0, 0);
}

void JoyImage::draw(int dx, int dy, int dz) {
    const int w = m_image.width();
    QPainter painter(&m_image);
    painter.setPen(QPen(kRed, 1));
    painter.setBrush(Qt::white);
    // The filled square erases the previous shape. Its outline extends one pixel past the given
    // size, hence w - 1.
    painter.drawRect(0, 0, w - 1, w - 1);

    const ArrowShape shape = arrowShape(w, dx, dy, dz);
    const QPoint* corners = shape.corners.data();
    if (shape.centred) {
        painter.setPen(QPen(kGreen, 4));
        painter.setBrush(Qt::white);
    } else {
        painter.setPen(QPen(kGreen, 1));
        painter.setBrush(kGreen);
    }
    painter.drawPolygon(corners, static_cast<int>(shape.corners.size()));
    update();
}

void JoyImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);
}

}  // namespace vesk::joystick
