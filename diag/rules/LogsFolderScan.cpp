/*
 * Fills the context with the days to show and the module names found in them. scanLogsFolder
 * checks the logs folder in stages, and each stage that fails shows one warning, requests the
 * application's exit and returns its own result. The day folders that pass are sorted by date and
 * cut to the newest ones, and only those are searched for module files. Module names are decoded
 * from code page 1251 here, and moduleDatabaseFile turns them back into the same bytes to reach
 * the file.
 */
#include "diag/rules/LogsFolderScan.h"

#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogsFolder.h"
#include "diag/rules/Cp1251.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::diag {

namespace {

void warn(CViewerContext& context, const QString& title, const QString& text) {
    context.boxes().show({MessageIcon::Warning, title, text});
    context.exitApplication(ScanFailureExitCode);
}

std::filesystem::path onDisk(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromBytes(const std::string& text) {
    return fromCp1251({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

QDate dateOf(const logdb::LogDay& day) {
    return QDate(day.year, day.month, day.day);
}

// The ".ldb" files of a day folder, by name.
QStringList moduleFiles(const QString& folder) {
    QStringList files;
    for (const std::string& file : logdb::listModuleFiles(onDisk(folder)))
        files.append(fromBytes(file));
    // Compares UTF-16 codes, so upper-case Latin names come before lower-case ones. This order
    // carries over to the module names.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::optional<QDate> dayFolderDate(const QString& name) {
    const auto day = logdb::parseDayFolderName(name.toStdString());
    if (!day)
        return std::nullopt;
    return dateOf(*day);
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
    const logdb::LogsFolderContents contents = logdb::listLogsFolder(onDisk(logs));
    // A folder that has sub-folders but no day folder among them passes this check and ends at
    // NoDayFolders further down.
    if (contents.subFolderCount == 0) {
        warn(context, QStringLiteral("Не удалось загрузить лог-файлы"),
             QStringLiteral("Пустая папка \"Logs\" в текущей папке запуска программы\n") +
                 quotedDir);
        return ScanResult::EmptyLogsFolder;
    }

    QStringList folders;
    QList<QDate> dates;
    for (const logdb::DayFolder& folder : contents.dayFolders) {
        folders.append(QString::fromStdString(folder.name));
        dates.append(dateOf(folder.day));
    }
    // Cleared only after the two checks above: a scan that ends at one of them leaves the earlier
    // day lists in place, while NoDayFolders leaves them empty.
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
    // Sorts indexes instead of the names, because the folder and date lists run in parallel and
    // one order must serve both.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dates[a] < dates[b]; });
    // Ten folders and 7 days to show drop the 3 oldest; five folders drop none. A setting of 0 or
    // less counts as 1. Folders are counted, not dates, so two folders of one date take two
    // places.
    const int keep = std::max(1, context.daysToShow());
    const int drop = std::max(0, static_cast<int>(order.size()) - keep);
    for (std::size_t i = static_cast<std::size_t>(drop); i < order.size(); ++i) {
        context.dayFolders.append(folders[order[i]]);
        context.dayDates.append(dates[order[i]]);
    }

    for (const QString& day : context.dayFolders) {
        for (const QString& file : moduleFiles(logs + QLatin1Char('/') + day)) {
            // Cuts at the last dot, so "a.b.ldb" gives the module "a.b", and a file named just
            // ".ldb" gives an empty name, which is skipped.
            const QString module = file.left(file.lastIndexOf(QLatin1Char('.')));
            // A module present on several days is listed once, at the place where it was first
            // met. Names already in the context stay, since this list is not cleared.
            if (!module.isEmpty() && !context.moduleNames.contains(module))
                context.moduleNames.append(module);
        }
    }
    return ScanResult::Ok;
}

std::filesystem::path moduleDatabaseFile(const QString& logsFolder, const QString& dayFolder,
                                         const QString& moduleName) {
    // The name goes back through code page 1251, the way moduleFiles read it, while the folder
    // path takes Qt's file name encoding. Encoding the name like the path could miss files with
    // non-ASCII names.
    const QByteArray name = toCp1251(moduleName);
    return logdb::moduleDatabaseFile(
        onDisk(logsFolder + QLatin1Char('/') + dayFolder),
        std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
}

}  // namespace vesk::diag
