/*
 * Answers the viewer's folders, day limit, exit and message reporter from the context's own
 * members where they are set, and from defaults otherwise.
 */
#include "diag/ViewerContext.h"

#include <QCoreApplication>

namespace vesk::diag {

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
    // Static so that the returned reference outlives the call; contexts without a reporter share
    // this one.
    static CBoxReporter boxReporter;
    return reporter ? *reporter : boxReporter;
}

CViewerContext& viewerContext() {
    static CViewerContext context;
    return context;
}

}  // namespace vesk::diag
