/*
 * Turns failed file and folder operations into Russian reasons for the user. Reading returns the
 * bytes together with a status, while the other checks return just a text, empty from the folder
 * checks when nothing is wrong. The write check runs after a failed write: it inspects the path as
 * it is now and falls back on the caller's error number.
 */
#include "peripherals/common/FileErrors.h"

#include "peripherals/common/SystemErrorText.h"
#include "platform/FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vesk {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

FileBytes readFileBytes(const QString& path, qint64 maxSize) {
    FileBytes result;
    const QFileInfo info(path);
    // exists() follows symbolic links, so a link whose target is gone counts as Missing too.
    if (!info.exists()) {
        result.status = FileBytes::Status::Missing;
        return result;
    }
    // Set ahead of the checks so that each early return below reports Failed; only a complete read
    // changes it.
    result.status = FileBytes::Status::Failed;
    if (info.isDir()) {
        result.error = QStringLiteral("на месте файла находится папка");
        return result;
    }
    QFile file(path);
    // Cleared so that an older error is not reported as this one's reason; 0 afterwards selects
    // the general text.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        const int error = errno;
        const std::error_condition condition(error, std::generic_category());
        if (condition == std::errc::permission_denied)
            result.error = QStringLiteral("нет прав на чтение файла");
        else
            result.error = error != 0 ? QString::fromStdString(systemErrorText(error))
                                      : QStringLiteral("файл не открывается");
        return result;
    }
    // One byte more than allowed tells a file that is too large, also one whose size the
    // system does not know in advance.
    errno = 0;
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        const int error = errno;
        result.error = QStringLiteral("ошибка чтения: ") +
                       (error != 0 ? QString::fromStdString(systemErrorText(error))
                                   : QStringLiteral("файл не читается"));
        return result;
    }
    // With a maxSize of 1048576, a file of 1048576 bytes passes, and one of 1048577 fails.
    if (bytes.size() > maxSize) {
        // The read stops at maxSize + 1 bytes, so size() gives the real length; the bytes read
        // count when the system reports less, such as 0.
        result.error = QStringLiteral("файл слишком велик (%1 байт, допустимо не более %2)")
                           .arg(std::max<qint64>(file.size(), bytes.size()))
                           .arg(maxSize);
        return result;
    }
    result.status = FileBytes::Status::Read;
    result.bytes = std::move(bytes);
    return result;
}

QString fileWriteProblem(const QString& path, int error) {
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return QStringLiteral("папка \"%1\" не существует").arg(shown(folder.absoluteFilePath()));
    if (!folder.isDir())
        return QStringLiteral("\"%1\" не является папкой").arg(shown(folder.absoluteFilePath()));
    if (info.isDir())
        return QStringLiteral("на месте файла находится папка");
    // A file that does not exist is not writable either, so without exists() a new file would be
    // called write-protected.
    if (info.exists() && !info.isWritable())
        return QStringLiteral("файл защищён от записи");
    if (!folder.isWritable())
        return QStringLiteral("нет прав на запись в папку \"%1\"")
            .arg(shown(folder.absoluteFilePath()));
    if (error != 0)
        return QString::fromStdString(systemErrorText(error));
    return QStringLiteral("файл не записан");
}

QString folderProblem(const QString& path) {
    return QString::fromStdString(platform::folderProblem(path.toStdString()));
}

QString installationFolderProblem(const QString& root) {
    const auto unusable = [](const QString& folder, const QString& why) {
        return QStringLiteral("Папка \"%1\" недоступна: %2.").arg(shown(folder), why);
    };
    if (const QString why = folderProblem(root); !why.isEmpty())
        return unusable(root, why);
    const QString configs = QDir(root).filePath(QStringLiteral("Configs"));
    std::error_code ec;
    // Only a definite not_found counts as a fresh installation. A status that fails for lack of
    // permission gives another type and goes on to folderProblem() for its reason.
    if (std::filesystem::status(configs.toStdString(), ec).type() ==
        std::filesystem::file_type::not_found)
        return {};
    if (const QString why = folderProblem(configs); !why.isEmpty())
        return unusable(configs, why);
    return {};
}

}  // namespace vesk
