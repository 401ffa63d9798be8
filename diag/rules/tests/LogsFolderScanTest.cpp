/*
 * Runs the scan of the "Logs" folder on real temporary folders and checks what it leaves in the
 * context: day folders, their dates and the module names. The fixture replaces the context's
 * hooks, so warnings and exit requests are recorded and the test process goes on. A test lays out
 * folders and files, scans, then compares the lists, boxes and exit codes; some scan again with
 * the same context to see what carries over.
 */
#include "diag/rules/LogsFolderScan.h"

#include "QtPrinters.h"

#include "testing/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace vesk::diag {
namespace {

// A program folder of its own, a context pointing at it, and what was shown.
class LogsFolderScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(_dir.ok());
        pointAt(_dir);
    }
    // A fresh context on the program folder `dir`.
    void pointAt(const test::TempDir& dir) {
        // Module names only grow within a context, so a new one is needed to keep the names of an
        // earlier layout out of the next.
        _context = CViewerContext{};
        _context.programDir = QString::fromStdString(dir.path().string());
        _context.reporter = &_boxes;
        // Recording the code replaces the default, which would ask the Qt application to exit.
        _context.requestExit = [this](int code) { _exits.push_back(code); };
        // Reads the member at each call, so a test can change _daysToShow after the context is set
        // up.
        _context.maxDaysToShow = [this] { return _daysToShow; };
        _boxes.clear();
        _exits.clear();
    }
    QString logs() const { return _context.programDir + "/Logs"; }
    void makeFolder(const QString& relative) {
        // mkpath creates missing parents too, and an empty name creates "Logs" itself.
        ASSERT_TRUE(QDir().mkpath(logs() + "/" + relative));
    }
    void makeFile(const QString& relative) {
        QFile file(logs() + "/" + relative);
        // Opening for writing creates an empty file but no folder, so its folder must exist
        // already. The scan is tested on names alone; these files hold no database.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    std::vector<int> _exits;
    int _daysToShow = 7;
};

// The month name may be in any letter case but must have three letters, the day needs two digits,
// and the date must exist: 29 February passes for 2016 and not for 2017. 1999-Jun-01 is a real
// date and is still refused.
TEST_F(LogsFolderScanTest, DayFolderNames) {
    const struct {
        const char* name;
        QDate date;  // invalid: not a day folder
    } cases[] = {
        {"2017-Jun-01", QDate(2017, 6, 1)},
        {"2017-jun-01", QDate(2017, 6, 1)},
        {"2017-DEC-31", QDate(2017, 12, 31)},
        {"2016-Feb-29", QDate(2016, 2, 29)},
        {"2017-Feb-29", QDate()},
        {"2017-Feb-30", QDate()},
        {"2017-Foo-01", QDate()},
        {"2017-June-01", QDate()},
        {"2017-Jun-1", QDate()},
        {"2017-06-01", QDate()},
        {"1999-Jun-01", QDate()},
        {"2017-Jun-00", QDate()},
        {"x2017-Jun-01", QDate()},
        {"tmp", QDate()},
    };
    for (const auto& c : cases) {
        const auto date = dayFolderDate(QString::fromLatin1(c.name));
        if (c.date.isValid()) {
            // Checked fatally, because the next line dereferences the optional.
            ASSERT_TRUE(date.has_value()) << c.name;
            EXPECT_EQ(*date, c.date) << c.name;
        } else {
            EXPECT_FALSE(date.has_value()) << c.name;
        }
    }
}

// Folder layouts -> what the scan keeps and which warning it shows.
TEST_F(LogsFolderScanTest, LayoutsGiveDaysModulesAndWarnings) {
    struct Case {
        const char* what;
        std::vector<const char*> entries;  // a trailing "/" makes a folder
        int daysToShow;
        ScanResult result;
        QStringList days;
        QStringList modules;
    };
    // In the row ordered by dates, sorting by name would put February before January. In the last
    // row the empty 2017-Jun-02 still counts as one of the 2 days, so 2017-Jun-01 drops out and
    // its module "Old" is not listed.
    const std::vector<Case> cases = {
        {"no Logs folder", {}, 7, ScanResult::NoLogsFolder, {}, {}},
        {"only files", {"logs.cfg", "LogDBErrors.txt"}, 7, ScanResult::EmptyLogsFolder, {}, {}},
        {"no day folder", {"old/", "old/Camera.ldb"}, 7, ScanResult::NoDayFolders, {}, {}},
        {"days oldest first, other folders passed over",
         {"2017-Jun-02/", "2017-Jun-01/", "tmp/", "2017-June-03/", "2017-Foo-01/", "2017-Feb-30/"},
         7,
         ScanResult::Ok,
         {"2017-Jun-01", "2017-Jun-02"},
         {}},
        {"dates, not names, order the days",
         {"2017-Feb-01/", "2017-Jan-15/", "2016-Dec-31/", "2017-jan-20/"},
         7,
         ScanResult::Ok,
         {"2016-Dec-31", "2017-Jan-15", "2017-jan-20", "2017-Feb-01"},
         {}},
        {"modules in order of discovery",
         {"2017-Jun-01/Camera.ldb", "2017-Jun-01/Archive.ldb", "2017-Jun-02/Camera.ldb",
          "2017-Jun-02/Net.x.ldb"},
         7,
         ScanResult::Ok,
         {"2017-Jun-01", "2017-Jun-02"},
         {"Archive", "Camera", "Net.x"}},
        {"the extension in its own case, files only",
         {"2017-Jun-01/Upper.LDB", "2017-Jun-01/Mixed.Ldb", "2017-Jun-01/Dir.ldb/",
          "2017-Jun-01/Real.ldb", "2017-Jun-01/Real.ldb-wal", "2017-Jun-01/notes.txt"},
         7,
         ScanResult::Ok,
         {"2017-Jun-01"},
         {"Real"}},
        {"only the newest days, and their modules",
         {"2017-Jun-01/Old.ldb", "2017-Jun-02/", "2017-Jun-03/New.ldb"},
         2,
         ScanResult::Ok,
         {"2017-Jun-02", "2017-Jun-03"},
         {"New"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each layout gets a folder of its own, deleted at the end of the pass, so no files of one
        // case are seen by the next.
        test::TempDir dir;
        pointAt(dir);
        _daysToShow = c.daysToShow;
        // The case without "Logs" must not create it; the others need it even when they list no
        // folder.
        if (c.result != ScanResult::NoLogsFolder)
            makeFolder("");
        for (const char* e : c.entries) {
            const QString entry = QString::fromLatin1(e);
            if (entry.endsWith('/'))
                makeFolder(entry);
            else {
                // Everything before the last "/": "2017-Jun-01/Camera.ldb" gives "2017-Jun-01",
                // and "logs.cfg" gives an empty name, which stands for "Logs" itself.
                makeFolder(entry.section('/', 0, -2));
                makeFile(entry);
            }
        }
        EXPECT_EQ(scanLogsFolder(_context), c.result);
        EXPECT_EQ(_context.dayFolders, c.days);
        // Names and dates are read by the same index, so the two lists must have equal length.
        EXPECT_EQ(_context.dayDates.size(), c.days.size());
        EXPECT_EQ(_context.moduleNames, c.modules);
        if (c.result == ScanResult::Ok) {
            EXPECT_TRUE(_boxes.shown().empty());
            EXPECT_TRUE(_exits.empty());
        } else {
            // Fatal, because the next check reads the first box. A failed scan shows exactly one
            // warning and asks once for the exit.
            ASSERT_EQ(_boxes.shown().size(), 1u);
            EXPECT_EQ(_boxes.shown()[0].icon, MessageIcon::Warning);
            EXPECT_EQ(_exits, std::vector<int>{ScanFailureExitCode});
        }
    }
}

TEST_F(LogsFolderScanTest, WarningTexts) {
    // The expected texts contain the program folder as the context spells it.
    const QString a = _context.programDir;
    EXPECT_EQ(scanLogsFolder(_context), ScanResult::NoLogsFolder);
    // The same folder is built up step by step, each step removing the cause of the previous
    // warning and leading to the next: no "Logs", then only a file in it, then a folder that is no
    // day.
    makeFolder("");
    makeFile("logs.cfg");
    EXPECT_EQ(scanLogsFolder(_context), ScanResult::EmptyLogsFolder);
    makeFolder("old");
    EXPECT_EQ(scanLogsFolder(_context), ScanResult::NoDayFolders);

    ASSERT_EQ(_boxes.shown().size(), 3u);
    // This title ends with a full stop, the two below do not; the texts are compared exactly.
    EXPECT_EQ(_boxes.shown()[0].title, QString::fromUtf8("Не удалось загрузить лог-файлы."));
    EXPECT_EQ(
        _boxes.shown()[0].text,
        QString::fromUtf8("Нет папки \"Logs\" в текущей папке запуска программы\n\"") + a + "\".");
    EXPECT_EQ(_boxes.shown()[1].title, QString::fromUtf8("Не удалось загрузить лог-файлы"));
    EXPECT_EQ(_boxes.shown()[1].text,
              QString::fromUtf8("Пустая папка \"Logs\" в текущей папке запуска программы\n\"") + a +
                  "\".");
    EXPECT_EQ(_boxes.shown()[2].title, QString::fromUtf8("Не удалось загрузить лог-файлы"));
    EXPECT_EQ(_boxes.shown()[2].text,
              QString::fromUtf8("В папке \"") + a +
                  QString::fromUtf8("/Logs\"\nне найдено ни одной базы данных логов.\n"));
}

TEST_F(LogsFolderScanTest, ManyDaysKeepTheNewest) {
    for (int d = 1; d <= 10; ++d)
        makeFolder(QString("2017-Mar-%1").arg(d, 2, 10, QLatin1Char('0')));
    _daysToShow = 7;
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    ASSERT_EQ(_context.dayFolders.size(), 7);
    // Of days 1 to 10 the newest 7 are 4 to 10.
    EXPECT_EQ(_context.dayFolders.first(), "2017-Mar-04");
    EXPECT_EQ(_context.dayDates.first(), QDate(2017, 3, 4));
    EXPECT_EQ(_context.dayFolders.last(), "2017-Mar-10");

    _daysToShow = 31;
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    // The limit is only an upper bound, and a scan replaces the day list: 10 folders give 10
    // entries, not 10 added to the earlier 7.
    EXPECT_EQ(_context.dayFolders.size(), 10);
}

TEST_F(LogsFolderScanTest, ModulesOnlyGrowAndFailuresKeepTheLists) {
    makeFolder("2017-Jun-01");
    makeFile("2017-Jun-01/Camera.ldb");
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    // Only the file goes; its day folder stays and is still listed after the next scan.
    ASSERT_TRUE(QFile::remove(logs() + "/2017-Jun-01/Camera.ldb"));
    makeFolder("2017-Jun-02");
    makeFile("2017-Jun-02/Net.ldb");
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    // "Camera" has no file left but keeps its place in front of the newly found "Net".
    EXPECT_EQ(_context.moduleNames, QStringList({"Camera", "Net"}));
    EXPECT_EQ(_context.dayFolders, QStringList({"2017-Jun-01", "2017-Jun-02"}));

    // A folder that disappeared leaves the lists for the caller to finish with.
    ASSERT_TRUE(QDir(logs()).removeRecursively());
    EXPECT_EQ(scanLogsFolder(_context), ScanResult::NoLogsFolder);
    EXPECT_EQ(_context.dayFolders, QStringList({"2017-Jun-01", "2017-Jun-02"}));
    EXPECT_EQ(_context.moduleNames, QStringList({"Camera", "Net"}));
}

}  // namespace
}  // namespace vesk::diag
