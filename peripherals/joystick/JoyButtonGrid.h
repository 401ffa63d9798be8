// BtnValueList: the grid of the 32 joystick buttons, a fixed title row and two columns
// ("Кнопка", "Назначение"), every cell drawn by its owner.
#pragma once

#include <QAbstractScrollArea>

#include <functional>

namespace vesk::joystick {

class JoyButtonGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 20;
    static constexpr int kColumnWidths[2] = {50, 288};
    static constexpr int kButtonRows = 32;  // rows 1..32 below the title row 0

    // Paints one cell; the rectangle is in viewport coordinates.
    using CellPainter = std::function<void(QPainter&, int column, int row, const QRect&)>;

    explicit JoyButtonGrid(QWidget* parent = nullptr);

    void setCellPainter(CellPainter painter) { m_painter = std::move(painter); }

    // The selected button row, 1..32.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    // The first button row shown under the title row.
    int topRow() const;
    QRect cellRect(int column, int row) const;
    // Button rows that fit under the title row.
    int visibleButtonRows() const;

signals:
    void currentRowChanged(int row);
    void scrolled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollRange();

    CellPainter m_painter;
    int m_currentRow = 1;
};

}  // namespace vesk::joystick
