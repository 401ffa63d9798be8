#include "diag/LogsFolderScan.h"

#include "devlib/logdb/LogDBFormat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vesk::diag {

namespace {

void warn(CViewerContext& context, const QString& title, const QString& text) {
    context.boxes().show({DiagBoxIcon::Warning, title, text});
    context.exitApplication(ScanFailureExitCode);
}

}  // namespace

std::optional<QDate> dayFolderDate(const QString& name) {
    const auto day = logdb::parseDayFolderName(name.toStdString());
    if (!day)
        return std::nullopt;
    return QDate(day->year, day->month, day->day);
}

ScanResult scanLogsFolder(CViewerContext& context) {
    const QString programDir = context.programFolder();
    const QString logs = context.logsFolder();
    const QString quotedDir = QLatin1Char('"') + programDir + QStringLiteral("\".");

    if (!QFileInfo(logs).isDir()) {
        warn(context, QStringLiteral("Не удалось загрузить лог-файлы."),
             QStringLiteral("Нет папки \"Logs\" в текущей папке запуска программы\n") + quotedDir);
        return ScanResult::NoLogsFolder;
    }
    const QStringList subFolders =
        QDir(logs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (subFolders.isEmpty()) {
        warn(context, QStringLiteral("Не удалось загрузить лог-файлы"),
             QStringLiteral("Пустая папка \"Logs\" в текущей папке запуска программы\n") +
                 quotedDir);
        return ScanResult::EmptyLogsFolder;
    }

    QStringList folders;
    QList<QDate> dates;
    for (const QString& name : subFolders) {
        if (const auto date = dayFolderDate(name)) {
            folders.append(name);
            dates.append(*date);
        }
    }
    context.dayFolders.clear();
    context.dayDates.clear();
    if (folders.isEmpty()) {
        warn(context, QStringLiteral("Не удалось загрузить лог-файлы"),
             QStringLiteral("В папке \"") + programDir + QStringLiteral("/Logs\"\n") +
                 QStringLiteral("не найдено ни одной базы данных логов.\n"));
        return ScanResult::NoDayFolders;
    }

    // Oldest first; folders of one date keep their name order.
    std::vector<int> order(static_cast<std::size_t>(folders.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dates[a] < dates[b]; });
    const int keep = std::max(1, context.daysToShow());
    const int drop = std::max(0, static_cast<int>(order.size()) - keep);
    for (std::size_t i = static_cast<std::size_t>(drop); i < order.size(); ++i) {
        context.dayFolders.append(folders[order[i]]);
        context.dayDates.append(dates[order[i]]);
    }

    for (const QString& day : context.dayFolders) {
        QDir dayDir(logs + QLatin1Char('/') + day);
        dayDir.setFilter(QDir::Files | QDir::CaseSensitive);
        dayDir.setNameFilters({QStringLiteral("*.ldb")});
        dayDir.setSorting(QDir::Name);
        for (const QString& file : dayDir.entryList()) {
            const QString module = file.left(file.lastIndexOf(QLatin1Char('.')));
            if (!module.isEmpty() && !context.moduleNames.contains(module))
                context.moduleNames.append(module);
        }
    }
    return ScanResult::Ok;
}

}  // namespace vesk::diag
