/*
 * Supplies the viewer's folders, day limit, exit and error boxes, each taken from the context's
 * own setting or hook when it is set and from a default otherwise. Callers can therefore use these
 * methods before any window has installed its hooks.
 */
#include "diag/rules/ViewerContext.h"

#include <QCoreApplication>
#include <QDebug>

namespace vesk::diag {

namespace {

// The rules show no window: without a reporter of the program's, a box becomes a warning.
class CLogReporter final : public CDiagReporter {
public:
    void show(const DiagBox& box) override {
        qWarning().noquote() << box.title + QStringLiteral(": ") + box.text;
    }
};

}  // namespace

QString CViewerContext::programFolder() const {
    return programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
}

QString CViewerContext::logsFolder() const {
    return programFolder() + QStringLiteral("/Logs");
}

int CViewerContext::daysToShow() const {
    return maxDaysToShow ? maxDaysToShow() : DefaultMaxDaysToShow;
}

void CViewerContext::exitApplication(int code) const {
    if (requestExit)
        requestExit(code);
    else
        QCoreApplication::exit(code);
}

CDiagReporter& CViewerContext::boxes() const {
    // Static, so the returned reference outlives the call and contexts without a reporter share
    // it.
    static CLogReporter logReporter;
    return reporter ? *reporter : logReporter;
}

CViewerContext& viewerContext() {
    static CViewerContext context;
    return context;
}

}  // namespace vesk::diag
