#include "diag/rules/tests/QtPrinters.h"

#include "diag/QLogMessDelegate.h"
#include "diag/QLogModuleWidget.h"
#include "diag/ViewerFont.h"
#include "diag/rules/MessageCells.h"
#include "diag/rules/ModuleTabRules.h"

#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QStandardItemModel>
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

// A CPU cell wrapped onto a second line ("100.0" over "%") doubles the height of its row:
// every load the column shows (0.0% to 100.0%), measured by the delegate in the table's font
// at the column's width, stays on one line and ends inside the cell.
TEST(ViewerFontTest, EveryLoadFitsTheCpuColumnOnOneLine) {
    CViewerFontScope viewerFont;
    CViewerContext context;
    QLogModuleWidget tab(QStringLiteral("Camera"), nullptr, context);
    auto* table = tab.findChild<QTableView*>(QStringLiteral("tableLogMessages"));
    ASSERT_NE(table, nullptr);
    const QFont font = table->font();
    EXPECT_EQ(QFontInfo(font).family(), ViewerFontFamily);
    const int column = messageColumnWidths(8, 1000).back();
    ASSERT_EQ(column, 45);
    ASSERT_EQ(messageColumnWidths(3, 1000).back(), column);

    // The CPU column is the last one, as in the model.
    QStandardItemModel model(1, 3);
    const QModelIndex cell = model.index(0, 2);
    QLogMessDelegate delegate;
    QStyleOptionViewItem option;
    option.font = font;
    option.rect = QRect(0, 0, column, 20);
    auto heightOf = [&](const QString& text) {
        model.setData(cell, text);
        return delegate.sizeHint(option, cell).height();
    };
    QTextDocument probe;
    probe.setDefaultFont(font);
    probe.setHtml(QStringLiteral("0"));
    const int oneLine = static_cast<int>(probe.size().height());

    QString widest;
    qreal widestEnd = 0;
    for (int load = 0; load <= 1000; ++load) {
        StLogMesProps row;
        row.type = LogMesInfo;
        row.cpuLoad = static_cast<std::uint16_t>(load);
        const QString text = valueCellText(CellKind::Cpu, row);
        EXPECT_EQ(heightOf(text), oneLine) << text.toStdString();
        // Where the text ends, laid out on one line as the delegate lays it out.
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setHtml(text);
        QTextOption unwrapped = doc.defaultTextOption();
        unwrapped.setWrapMode(QTextOption::NoWrap);
        doc.setDefaultTextOption(unwrapped);
        (void)doc.size();  // lays the text out
        const QTextLayout* layout = doc.begin().layout();
        ASSERT_TRUE(layout && layout->lineCount() == 1);
        const qreal end = doc.documentMargin() + layout->lineAt(0).naturalTextWidth();
        if (end > widestEnd) {
            widestEnd = end;
            widest = text;
        }
    }
    RecordProperty("widest", widest.toStdString());
    EXPECT_EQ(widest, QStringLiteral("100.0%"));
    EXPECT_LE(widestEnd, column) << widest.toStdString() << " in "
                                 << QFontInfo(font).family().toStdString();
}

}  // namespace
}  // namespace vesk::diag
