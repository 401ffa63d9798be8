// Paints a message cell: its background colour over the whole cell and its HTML text
// laid out in a rich-text document one pixel wider than the cell, the CPU cell (the last
// column) on one line. Selection and focus are not drawn.
#pragma once

#include <QItemDelegate>
#include <QTextDocument>

namespace vesk::diag {

class QLogMessDelegate : public QItemDelegate {
public:
    using QItemDelegate::QItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The document's ideal width and its height at the cell's width + 1.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Reused for every cell instead of one document per cell.
    mutable QTextDocument _paintDocument;
    mutable QTextDocument _sizeDocument;
};

}  // namespace vesk::diag
