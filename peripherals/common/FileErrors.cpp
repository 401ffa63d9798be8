#include "peripherals/common/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vesk {

namespace {

struct ErrorText {
    std::errc code;
    const char* text;
};

// The errors a file or a device node of these tools can meet.
constexpr ErrorText kErrorTexts[] = {
    {std::errc::permission_denied, "отказано в доступе"},
    {std::errc::operation_not_permitted, "операция не разрешена"},
    {std::errc::no_such_file_or_directory, "нет такого файла или папки"},
    {std::errc::not_a_directory, "часть пути не является папкой"},
    {std::errc::is_a_directory, "это папка, а не файл"},
    {std::errc::read_only_file_system, "файловая система доступна только для чтения"},
    {std::errc::no_space_on_device, "на диске нет места"},
    {std::errc::file_too_large, "превышен допустимый размер файла"},
    {std::errc::io_error, "ошибка ввода-вывода"},
    {std::errc::too_many_files_open, "открыто слишком много файлов"},
    {std::errc::too_many_files_open_in_system, "в системе открыто слишком много файлов"},
    {std::errc::filename_too_long, "слишком длинное имя файла"},
    {std::errc::too_many_symbolic_link_levels, "слишком много символических ссылок в пути"},
    {std::errc::device_or_resource_busy, "устройство или ресурс занят"},
    {std::errc::text_file_busy, "файл занят"},
    {std::errc::no_such_device, "нет такого устройства"},
    {std::errc::no_such_device_or_address, "нет такого устройства или адреса"},
    {std::errc::not_enough_memory, "недостаточно памяти"},
    {std::errc::file_exists, "файл уже существует"},
    {std::errc::cross_device_link, "файлы находятся на разных дисках"},
    {std::errc::resource_unavailable_try_again, "ресурс временно недоступен"},
    {std::errc::invalid_argument, "недопустимый аргумент"},
};

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

QString systemErrorText(int error) {
    const std::error_condition condition(error, std::generic_category());
    for (const ErrorText& e : kErrorTexts) {
        if (condition == e.code)
            return QString::fromUtf8(e.text);
    }
    return QStringLiteral("системная ошибка %1").arg(error);
}

FileBytes readFileBytes(const QString& path, qint64 maxSize) {
    FileBytes result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.status = FileBytes::Status::Missing;
        return result;
    }
    result.status = FileBytes::Status::Failed;
    if (info.isDir()) {
        result.error = QStringLiteral("на месте файла находится папка");
        return result;
    }
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        const int error = errno;
        const std::error_condition condition(error, std::generic_category());
        if (condition == std::errc::permission_denied)
            result.error = QStringLiteral("нет прав на чтение файла");
        else
            result.error =
                error != 0 ? systemErrorText(error) : QStringLiteral("файл не открывается");
        return result;
    }
    // One byte more than allowed tells a file that is too large, also one whose size the
    // system does not know in advance.
    errno = 0;
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        const int error = errno;
        result.error = QStringLiteral("ошибка чтения: ") +
                       (error != 0 ? systemErrorText(error) : QStringLiteral("файл не читается"));
        return result;
    }
    if (bytes.size() > maxSize) {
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
    if (info.exists() && !info.isWritable())
        return QStringLiteral("файл защищён от записи");
    if (!folder.isWritable())
        return QStringLiteral("нет прав на запись в папку \"%1\"")
            .arg(shown(folder.absoluteFilePath()));
    if (error != 0)
        return systemErrorText(error);
    return QStringLiteral("файл не записан");
}

}  // namespace vesk
