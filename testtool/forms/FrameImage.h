// One picture of a test form: a 32-bit bitmap that frames are drawn into, shown stretched
// to the widget. The switcher and video forms give it a fixed size and write the camera
// caption into it; the telemetry form's and the IP-camera test's live pictures let it take
// the size of each frame drawn into it.
#pragma once

#include "testtool/checks/ColourConversion.h"

#include <QImage>
#include <QWidget>

namespace vesk::testtool {

class FrameImage : public QWidget {
    Q_OBJECT
public:
    // No bitmap until the first frame: shown black.
    explicit FrameImage(QWidget* parent = nullptr);
    // A bitmap of this size, grey.
    FrameImage(int bitmapWidth, int bitmapHeight, QWidget* parent = nullptr);

    // The bitmap's pixels for drawing (bytes blue, green, red, 0 per pixel).
    Rgb32Bitmap bitmap();
    // The same, `width` x `height` from now on: a new size starts black, the same size keeps
    // what was drawn.
    Rgb32Bitmap bitmap(int width, int height);
    const QImage& image() const { return m_image; }
    // Fills the bitmap, `width` x `height`, with one colour.
    void fill(int width, int height, QColor colour);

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
