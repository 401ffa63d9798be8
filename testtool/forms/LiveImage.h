// A live picture whose bitmap takes the size of each frame drawn into it and is shown
// stretched to the widget (the telemetry form's and the IP-camera test's pictures).
#pragma once

#include "testtool/checks/ColourConversion.h"

#include <QImage>
#include <QWidget>

namespace vesk::testtool {

class LiveImage : public QWidget {
    Q_OBJECT
public:
    explicit LiveImage(QWidget* parent = nullptr);

    // The bitmap, `width` x `height` from now on (its content kept where the size stays).
    Rgb32Bitmap bitmap(int width, int height);
    const QImage& image() const { return m_image; }
    // Fills the bitmap, `width` x `height`, with one colour.
    void fill(int width, int height, QColor colour);
    // Shows what was drawn.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

}  // namespace vesk::testtool
