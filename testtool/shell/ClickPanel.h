// A panel (a framed label) that reports clicks, as the form library's panels did.
#pragma once

#include <QLabel>

namespace vesk::testtool {

class ClickPanel : public QLabel {
    Q_OBJECT
public:
    explicit ClickPanel(QWidget* parent = nullptr);
    // Background and text colours.
    void setColours(const QColor& background, const QColor& text);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace vesk::testtool
