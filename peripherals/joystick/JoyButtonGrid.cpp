/*
 * Shows a fixed title row above a scrolling list of button rows and leaves the cell drawing to a
 * callback. The scroll bar's value is the number of rows scrolled away, and topRow(), cellRect(),
 * painting and mouse hits all derive from it. Mouse and keys change the selection through
 * setCurrentRow(), which clamps, scrolls and signals.
 */
#include "peripherals/joystick/JoyButtonGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace vesk::joystick {

JoyButtonGrid::JoyButtonGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("BtnValueList"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    updateScrollRange();
}

// One row is taken off for the title: a height of 220 holds 11 lines, so 10 button rows. The
// minimum of 1 keeps the page step and range usable in a tiny widget.
int JoyButtonGrid::visibleButtonRows() const {
    // From the frame's inside rather than the viewport, which is laid out only when shown.
    return std::max(1, contentsRect().height() / kRowHeight - 1);
}

void JoyButtonGrid::updateScrollRange() {
    const int visible = visibleButtonRows();
    // With 10 rows visible the range is 0 to 22, so the last position shows rows 23 to 32.
    verticalScrollBar()->setRange(0, std::max(0, kButtonRows - visible));
    verticalScrollBar()->setPageStep(visible);
}

int JoyButtonGrid::topRow() const {
    return 1 + verticalScrollBar()->value();
}

QRect JoyButtonGrid::cellRect(int column, int row) const {
    const int x = column == 0 ? 0 : kColumnWidths[0];
    const int y = row == 0 ? 0 : (row - topRow() + 1) * kRowHeight;
    return QRect(x, y, kColumnWidths[column], kRowHeight);
}

// Scrolls just far enough to show the row. With rows 1 to 10 visible, row 15 sets the value to 5
// and rows 6 to 15 show.
void JoyButtonGrid::setCurrentRow(int row) {
    row = std::clamp(row, 1, kButtonRows);
    if (row < topRow())
        verticalScrollBar()->setValue(row - 1);
    else if (row >= topRow() + visibleButtonRows())
        verticalScrollBar()->setValue(row - visibleButtonRows());
    // Tested after scrolling, so selecting the current row again brings it back into view but
    // emits no signal.
    if (row == m_currentRow)
        return;
    m_currentRow = row;
    viewport()->update();
    emit currentRowChanged(row);
}

void JoyButtonGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    if (!m_painter)
        return;
    // One row more than fits is painted, to fill a partly visible line at the bottom.
    const int last = std::min(kButtonRows, topRow() + visibleButtonRows());
    for (int column = 0; column < 2; ++column) {
        painter.save();
        m_painter(painter, column, 0, cellRect(column, 0));
        painter.restore();
        for (int row = topRow(); row <= last; ++row) {
            painter.save();
            m_painter(painter, column, row, cellRect(column, row));
            painter.restore();
        }
    }
}

void JoyButtonGrid::mousePressEvent(QMouseEvent* event) {
    const int line = event->pos().y() / kRowHeight;
    if (line >= 1 && event->pos().x() < kColumnWidths[0] + kColumnWidths[1])
        setCurrentRow(topRow() + line - 1);
    QAbstractScrollArea::mousePressEvent(event);
}

void JoyButtonGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            setCurrentRow(m_currentRow - 1);
            break;
        case Qt::Key_Down:
            setCurrentRow(m_currentRow + 1);
            break;
        case Qt::Key_PageUp:
            setCurrentRow(m_currentRow - visibleButtonRows());
            break;
        case Qt::Key_PageDown:
            setCurrentRow(m_currentRow + visibleButtonRows());
            break;
        case Qt::Key_Home:
            setCurrentRow(1);
            break;
        case Qt::Key_End:
            setCurrentRow(kButtonRows);
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

void JoyButtonGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// The whole viewport is repainted because the title row must stay in place while the rows move.
void JoyButtonGrid::scrollContentsBy(int, int) {
    viewport()->update();
    emit scrolled();
}

}  // namespace vesk::joystick
