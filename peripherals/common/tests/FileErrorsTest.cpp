/*
 * Pins the Russian texts and statuses that file problems are reported with. Each test prepares
 * files and folders in its own temporary folder, passes a path (or just an errno value) to the
 * function under test, and compares the answer with the exact wording. Reading is checked for the
 * difference between a missing file and a failed read, writing for naming the cause, and a tool's
 * root folder for being usable. The texts are compared literally, so rewording a message means
 * changing it here too.
 */
#include "peripherals/common/FileErrors.h"
#include "peripherals/common/SystemErrorText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

namespace vesk {
namespace {

TEST(FileErrors, SystemErrorsAreToldInRussian) {
    // The last entry is an error number without a text of its own: 9999 must come back inside a
    // general phrase, so the number is not lost.
    const std::pair<int, const char*> cases[] = {
        {EACCES, "отказано в доступе"},
        {ENOENT, "нет такого файла или папки"},
        {EISDIR, "это папка, а не файл"},
        {EROFS, "файловая система доступна только для чтения"},
        {ENOSPC, "на диске нет места"},
        {EFBIG, "превышен допустимый размер файла"},
        {EBUSY, "устройство или ресурс занят"},
        {9999, "системная ошибка 9999"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(systemErrorText(error), text) << error;
}

TEST(FileErrors, ReadingTellsMissingFromFailed) {
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    {
        // The inner block closes the file before it is read; until then the ten bytes could still
        // sit in the QFile buffer.
        QFile file(path("ten"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    // The limit is inclusive: ten bytes with a limit of 10 are read, while a limit of 9 below
    // fails and names both numbers.
    const FileBytes ten = readFileBytes(path("ten"), 10);
    EXPECT_EQ(ten.status, FileBytes::Status::Read);
    EXPECT_EQ(ten.bytes, QByteArray("0123456789"));

    EXPECT_EQ(readFileBytes(path("none"), 10).status, FileBytes::Status::Missing);

    const FileBytes large = readFileBytes(path("ten"), 9);
    EXPECT_EQ(large.status, FileBytes::Status::Failed);
    EXPECT_EQ(large.error, QStringLiteral("файл слишком велик (10 байт, допустимо не более 9)"));

    const FileBytes folder = readFileBytes(path("folder"), 10);
    EXPECT_EQ(folder.status, FileBytes::Status::Failed);
    EXPECT_EQ(folder.error, QStringLiteral("на месте файла находится папка"));

    // A node that never ends is read no further than the limit.
    const FileBytes endless = readFileBytes(QStringLiteral("/dev/zero"), 4096);
    // Only the start of the text is compared, so the size it names for such a node is left open.
    EXPECT_EQ(endless.status, FileBytes::Status::Failed);
    EXPECT_TRUE(endless.error.startsWith(QStringLiteral("файл слишком велик")));
}

// No write is attempted here: the errno values are passed by hand, and the function works out the
// text from them and from what stands at the path.
TEST(FileErrors, WriteProblemsNameTheCause) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cfg"));
    {
        QFile file(dir.filePath("plain"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // For ENOENT the folder is to blame, so the text names the parent "Configs" and not the file.
    EXPECT_EQ(fileWriteProblem(dir.filePath("Configs/a.cfg"), ENOENT),
              QStringLiteral("папка \"%1\" не существует").arg(dir.filePath("Configs")));
    EXPECT_EQ(fileWriteProblem(dir.filePath("plain/a.cfg"), ENOTDIR),
              QStringLiteral("\"%1\" не является папкой").arg(dir.filePath("plain")));
    EXPECT_EQ(fileWriteProblem(dir.filePath("folder.cfg"), EISDIR),
              QStringLiteral("на месте файла находится папка"));
    EXPECT_EQ(fileWriteProblem(dir.filePath("a.cfg"), ENOSPC),
              QStringLiteral("на диске нет места"));
    // Zero means that no system error is known, which leaves only the general text.
    EXPECT_EQ(fileWriteProblem(dir.filePath("a.cfg"), 0), QStringLiteral("файл не записан"));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The root a tool works in: it must be a usable folder, and so must its "Configs" when
// there is one; a missing "Configs" is a fresh installation.
TEST(FileErrors, AnInstallationFolderThatCannotBeUsedIsNamedWithTheReason) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const auto makeFile = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const QString fileRoot = QDir(root).filePath("file");
    makeFile(fileRoot);
    const QString configsFile = QDir(root).filePath("configsFile");
    ASSERT_TRUE(QDir(root).mkpath("configsFile"));
    makeFile(QDir(configsFile).filePath("Configs"));
    const QString fresh = QDir(root).filePath("fresh");
    ASSERT_TRUE(QDir(root).mkpath("fresh"));
    const QString set = QDir(root).filePath("set");
    ASSERT_TRUE(QDir(root).mkpath("set/Configs"));
    // A name of 5000 characters is beyond the path limits of Linux, so the system itself refuses
    // it.
    const QString tooLong = QDir(root).filePath(QString(5000, QLatin1Char('a')));

    struct Case {
        QString root;
        QString problem;
    };
    // An empty problem means that the folder can be used.
    const Case cases[] = {
        {fresh, {}},
        {set, {}},
        {QDir(root).filePath("no/such"), QStringLiteral("Папка \"%1\" недоступна: такой папки нет.")
                                             .arg(QDir(root).filePath("no/such"))},
        {fileRoot, QStringLiteral("Папка \"%1\" недоступна: это не папка, а файл.").arg(fileRoot)},
        {QDir(configsFile).filePath("Configs") + "/x",
         QStringLiteral("Папка \"%1/x\" недоступна: на пути к ней вместо папки стоит файл.")
             .arg(QDir(configsFile).filePath("Configs"))},
        {configsFile,
         QStringLiteral("Папка \"%1/Configs\" недоступна: это не папка, а файл.").arg(configsFile)},
        {tooLong, QStringLiteral("Папка \"%1\" недоступна: путь длиннее, чем допускает система.")
                      .arg(tooLong)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installationFolderProblem(c.root).toStdString(), c.problem.toStdString());
    EXPECT_FALSE(QDir(fresh).exists("Configs")) << "nothing is made";
}

}  // namespace
}  // namespace vesk
