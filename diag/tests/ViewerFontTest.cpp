#include "diag/rules/tests/QtPrinters.h"

#include "diag/QLogModuleWidget.h"
#include "diag/ViewerFont.h"
#include "diag/rules/MessageCells.h"
#include "diag/rules/ModuleTabRules.h"

#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace vesk::diag {
namespace {

// The viewer's font for the length of a test.
class CViewerFontScope {
public:
    CViewerFontScope() : _font(QApplication::font()) { useViewerFont(); }
    ~CViewerFontScope() {
        QFont::removeSubstitutions(QString::fromLatin1(ViewerFontFamily));
        QApplication::setFont(_font);
    }
    CViewerFontScope(const CViewerFontScope&) = delete;
    CViewerFontScope& operator=(const CViewerFontScope&) = delete;

private:
    QFont _font;
};

int linesOf(const QTextDocument& doc) {
    int lines = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

// A time cell wrapped onto a second line halves the rows on screen: the widest time, with
// every month's English abbreviation (the C locale's), fits the time column in the font of
// the message table, laid out as the delegate lays it out.
TEST(ViewerFontTest, TheWidestTimeFitsTheTimeColumnOnOneLine) {
    CViewerFontScope viewerFont;
    CViewerContext context;
    QLogModuleWidget tab(QStringLiteral("Camera"), nullptr, context);
    auto* table = tab.findChild<QTableView*>(QStringLiteral("tableLogMessages"));
    ASSERT_NE(table, nullptr);
    const QFont font = table->font();
    EXPECT_EQ(font.family(), ViewerFontFamily);
    // The family asked for is there (scripts/install-deps installs it): a stand-in fits the
    // column on one platform plugin and wraps on another.
    EXPECT_EQ(QFontInfo(font).family(), ViewerFontFamily);
    const int column = messageColumnWidths(3, 1000).front();
    ASSERT_EQ(column, 122);

    QString widest;
    qreal widestWidth = 0;
    for (int month = 1; month <= 12; ++month) {
        for (const QTime& time : {QTime(23, 58, 58, 888), QTime(8, 8, 8, 0)}) {
            const QDateTime at(QDate(2017, month, 28), time, Qt::UTC);
            const QString text = timeCellText(at.toMSecsSinceEpoch(), QLocale::c());
            QTextDocument doc;
            doc.setDefaultFont(font);
            doc.setHtml(text);
            doc.setTextWidth(column + 1);
            (void)doc.size();  // lays the text out
            EXPECT_EQ(linesOf(doc), 1)
                << text.toStdString() << " in " << QFontInfo(font).family().toStdString();
            if (doc.idealWidth() > widestWidth) {
                widestWidth = doc.idealWidth();
                widest = text;
            }
        }
    }
    RecordProperty("widest", widest.toStdString());
    RecordProperty("font", QFontInfo(font).family().toStdString());
    EXPECT_LE(widestWidth, column + 1) << widest.toStdString();
}

}  // namespace
}  // namespace vesk::diag
