/*
 * Finds the day folders and modules the viewer can show and hands them on through the viewer
 * context. scanLogsFolder keeps the subfolders whose names dayFolderDate can read, cuts them to
 * the newest days, then lists the kept folders for module names. Its failures go through warn,
 * which shows a box and requests the end of the program. File names change between disk bytes and
 * CP1251 text: moduleFiles converts on the way in, and moduleDatabaseFile goes back to build the
 * path of one module's file.
 */
#include "diag/LogsFolderScan.h"

#include "devlib/logdb/LogDBFormat.h"
#include "diag/Cp1251.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <vector>

namespace vesk::diag {

namespace {

void warn(CViewerContext& context, const QString& title, const QString& text) {
    context.boxes().show({DiagBoxIcon::Warning, title, text});
    context.exitApplication(ScanFailureExitCode);
}

std::filesystem::path onDisk(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The ".ldb" files of a day folder (not hidden ones, as a folder listing of Qt leaves them
// out), by name. Listed as the bytes the file system keeps: Qt would pass over a name that
// is not UTF-8.
QStringList moduleFiles(const QString& folder) {
    QStringList files;
    // The error-code overloads keep an unreadable folder from throwing: it gives an empty list,
    // and a failure midway keeps the names read so far.
    std::error_code error;
    for (std::filesystem::directory_iterator it(onDisk(folder), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || !name.ends_with(".ldb"))
            continue;
        // A separate error code, so that an entry whose status cannot be read is skipped without
        // ending the loop, which stops on `error`.
        std::error_code statusError;
        if (!it->is_regular_file(statusError))
            continue;
        const std::string text = platform::cp1251FromFileName(name);
        files.append(fromCp1251({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    }
    // A directory iterator promises no order; sorting makes the order in which modules are first
    // met repeatable.
    std::sort(files.begin(), files.end());
    return files;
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
    // Both lists are emptied only here, so a missing or empty "Logs" folder leaves those of the
    // previous scan in place.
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
    // Sorts indexes instead of the lists, so that a folder name stays paired with its date.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dates[a] < dates[b]; });
    // At least one day is kept even when daysToShow() gives 0 or less. With 10 folders and 3 days
    // to show, drop is 7 and entries 7 to 9 are appended; with fewer folders than days, drop is 0.
    const int keep = std::max(1, context.daysToShow());
    const int drop = std::max(0, static_cast<int>(order.size()) - keep);
    for (std::size_t i = static_cast<std::size_t>(drop); i < order.size(); ++i) {
        context.dayFolders.append(folders[order[i]]);
        context.dayDates.append(dates[order[i]]);
    }

    // moduleNames is not cleared: names from earlier scans stay, and a module found on several
    // days is entered once, where it was first met.
    for (const QString& day : context.dayFolders) {
        for (const QString& file : moduleFiles(logs + QLatin1Char('/') + day)) {
            const QString module = file.left(file.lastIndexOf(QLatin1Char('.')));
            if (!module.isEmpty() && !context.moduleNames.contains(module))
                context.moduleNames.append(module);
        }
    }
    return ScanResult::Ok;
}

// The path is returned as bytes because the name on disk need not be valid UTF-8.
QByteArray moduleDatabaseFile(const QString& logsFolder, const QString& dayFolder,
                              const QString& moduleName) {
    const QString folder = logsFolder + QLatin1Char('/') + dayFolder;
    const QByteArray name = toCp1251(moduleName + QStringLiteral(".ldb"));
    const std::string file = platform::existingFileNameFromCp1251(
        onDisk(folder), std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    return QFile::encodeName(folder) + '/' + QByteArray(file.data(), static_cast<int>(file.size()));
}

}  // namespace vesk::diag
