// One picture of a test form: a 32-bit bitmap that frames are drawn into, shown stretched
// to the widget, with the camera caption written into the bitmap.
#pragma once

#include "testtool/checks/ColourConversion.h"

#include <QImage>
#include <QWidget>

namespace vesk::testtool {

class FrameImage : public QWidget {
    Q_OBJECT
public:
    FrameImage(int bitmapWidth, int bitmapHeight, QWidget* parent = nullptr);

    // The bitmap's pixels for drawing (bytes blue, green, red, 0 per pixel).
    Rgb32Bitmap bitmap();
    const QImage& image() const { return m_image; }

    // Writes `text` at (0, 0) of the bitmap on a grey ground in light grey (the forms'
    // caption of a camera picture), in a font of `pointSize`.
    void writeCaption(const QString& text, int pointSize);
    // Draws the bitmap again (after it was drawn into) and shows the picture.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

}  // namespace vesk::testtool
