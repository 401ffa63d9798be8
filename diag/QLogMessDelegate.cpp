#include "diag/QLogMessDelegate.h"

#include <QPainter>

namespace vesk::diag {

void QLogMessDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int w = option.rect.width();
    const int h = option.rect.height();
    _paintDocument.setDefaultFont(option.font);  // the table's font, not the application's
    _paintDocument.setHtml(index.data(Qt::DisplayRole).toString());
    const QColor background = index.data(Qt::BackgroundRole).value<QBrush>().color();

    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(background, Qt::SolidPattern));
    painter->translate(option.rect.topLeft());
    painter->drawRect(0, 0, w, h);
    _paintDocument.setTextWidth(w + 1);
    _paintDocument.drawContents(painter, QRectF(0, 0, w, h));
    painter->restore();
}

QSize QLogMessDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    _sizeDocument.setDefaultFont(option.font);
    _sizeDocument.setHtml(index.data(Qt::DisplayRole).toString());
    _sizeDocument.setTextWidth(option.rect.width() + 1);
    return QSize(static_cast<int>(_sizeDocument.idealWidth()),
                 static_cast<int>(_sizeDocument.size().height()));
}

}  // namespace vesk::diag
