#include "diag/ViewerFont.h"

#include <QApplication>

namespace vesk::diag {

QStringList viewerFontSubstitutes() {
    // Narrow sans-serifs first: the usual default stand-in is much wider than Tahoma.
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
            QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed")};
}

void useViewerFont() {
    const QString family = QString::fromLatin1(ViewerFontFamily);
    QFont::insertSubstitutions(family, viewerFontSubstitutes());
    QApplication::setFont(QFont(family, ViewerFontPointSize));
}

}  // namespace vesk::diag
