#include "diag/rules/ViewerContext.h"

#include "QtPrinters.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <vector>

namespace vesk::diag {
namespace {

// Qt's message handler is one function per process: the warnings it was given are kept here
// while a CaughtWarnings lives, and the previous handler comes back when it ends.
std::vector<QString> caughtWarnings;

void catchWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        caughtWarnings.push_back(text);
}

class CaughtWarnings {
public:
    CaughtWarnings() : _previous(qInstallMessageHandler(catchWarning)) { caughtWarnings.clear(); }
    ~CaughtWarnings() {
        qInstallMessageHandler(_previous);
        caughtWarnings.clear();
    }
    CaughtWarnings(const CaughtWarnings&) = delete;
    CaughtWarnings& operator=(const CaughtWarnings&) = delete;

private:
    QtMessageHandler _previous;
};

// The rules show no window: a box with no reporter of the program's is a warning with its
// title and text, never lost; with one, the box goes there alone.
TEST(ViewerContext, BoxesGoToTheProgramsReporterOrElseToTheMessageLog) {
    const DiagBox box{MessageIcon::Critical, QStringLiteral("Ошибка"),
                      QStringLiteral("Не удалось открыть базу")};
    CViewerContext context;
    {
        CaughtWarnings warnings;
        context.boxes().show(box);
        ASSERT_EQ(caughtWarnings.size(), 1u);
        EXPECT_EQ(caughtWarnings[0], QStringLiteral("Ошибка: Не удалось открыть базу"));
    }
    CRecordingReporter recorded;
    context.reporter = &recorded;
    {
        CaughtWarnings warnings;
        context.boxes().show(box);
        EXPECT_TRUE(caughtWarnings.empty());
    }
    ASSERT_EQ(recorded.shown().size(), 1u);
    EXPECT_EQ(recorded.shown()[0].title, box.title);
    EXPECT_EQ(recorded.shown()[0].text, box.text);
}

}  // namespace
}  // namespace vesk::diag
