#include "diag/QLogMessDelegate.h"

#include <QPainter>

namespace vesk::diag {

namespace {

// Lays the cell's HTML out in `doc` in the table's font (not the application's), at the
// cell's width + 1. The CPU cell, the last column, stays on one line: its column is too
// narrow for "100.0%" with the document's margins, which broke it before the "%" and so
// doubled the row; on one line every load from 0.0% to 100.0% ends inside the cell.
void layOutCell(QTextDocument& doc, const QStyleOptionViewItem& option, const QModelIndex& index) {
    doc.setDefaultFont(option.font);
    QTextOption text = doc.defaultTextOption();
    const bool isCpu = index.model() && index.column() == index.model()->columnCount() - 1;
    text.setWrapMode(isCpu ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(text);
    doc.setHtml(index.data(Qt::DisplayRole).toString());
    doc.setTextWidth(option.rect.width() + 1);
}

}  // namespace

void QLogMessDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int w = option.rect.width();
    const int h = option.rect.height();
    layOutCell(_paintDocument, option, index);
    const QColor background = index.data(Qt::BackgroundRole).value<QBrush>().color();

    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(background, Qt::SolidPattern));
    painter->translate(option.rect.topLeft());
    painter->drawRect(0, 0, w, h);
    _paintDocument.drawContents(painter, QRectF(0, 0, w, h));
    painter->restore();
}

QSize QLogMessDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    layOutCell(_sizeDocument, option, index);
    return QSize(static_cast<int>(_sizeDocument.idealWidth()),
                 static_cast<int>(_sizeDocument.size().height()));
}

}  // namespace vesk::diag
