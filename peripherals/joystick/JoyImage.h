// JoyImage: the 256 x 256 picture of the stick's deflection.
#pragma once

#include <QImage>
#include <QWidget>

namespace vesk::joystick {

class JoyImage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 256;

    explicit JoyImage(QWidget* parent = nullptr);

    // Redraws the picture: a diamond while the stick is centred, else an arrow toward the
    // deflection, both the larger the higher the Z deflection.
    void draw(int dx, int dy, int dz);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

}  // namespace vesk::joystick
