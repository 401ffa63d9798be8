// Process-wide state of the log viewer, kept in one object that tests reset.
//
// The folder scan writes the module and day lists; the message model reads the day
// folders; the main window installs the hooks to the settings form and to itself.
#pragma once

#include "devlib/logdb/PrivateCopies.h"
#include "diag/rules/DiagReporter.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace vesk::diag {

struct CViewerContext {
    static constexpr int DefaultMaxDaysToShow = 7;
    static constexpr int DefaultBusyTimeoutMs = 3000;

    // Folder that holds "Logs" ("/" separators, no trailing one); empty means the
    // running program's folder.
    QString programDir;

    QStringList moduleNames;  // every module found so far, in order of discovery; only grows
    QStringList dayFolders;   // day folders kept by the last scan, oldest first
    QList<QDate> dayDates;    // their dates, same order and length

    // The settings form's number of days to show; DefaultMaxDaysToShow while unset.
    std::function<int()> maxDaysToShow;
    // Rescans the folder and refreshes the module tabs (the main window's slot).
    std::function<void()> updateModulePages;
    // Asks the application to end with the given code; QCoreApplication::exit while unset.
    std::function<void(int)> requestExit;
    // Where boxes go (VeskDiag's main puts its message boxes here); while unset, to the Qt
    // message log, so that a program without windows loses no error. Not owned.
    CDiagReporter* reporter = nullptr;

    // How long one database read waits for a writer's lock before it is reported.
    int busyTimeoutMs = DefaultBusyTimeoutMs;
    // Day files already shown as read without their newest messages: once is enough.
    QSet<QString> filesMissingNewest;
    // Copies of day files read where nothing can be written beside them: each file is copied
    // once while it and its "-wal" stay as they are, not for every read.
    logdb::CPrivateCopies privateCopies;

    QString programFolder() const;  // programDir, or the running program's folder
    QString logsFolder() const;     // programFolder() + "/Logs"
    int daysToShow() const;
    void exitApplication(int code) const;
    CDiagReporter& boxes() const;
};

// The one context of the process.
CViewerContext& viewerContext();

}  // namespace vesk::diag
