/*
 * Exercises the log message model against real SQLite day files in a temporary program folder. A
 * test writes the files through the fixture database or the library's writer, scanLogsFolder()
 * puts the module names into the shared context, and the model then lists the log files and loads
 * a period. A load by log file name fills rows(), a load with an empty name fills one map per log
 * file, and fetchMore() hands loaded rows to the view in batches. Errors arrive as message boxes
 * in a recording reporter, so an empty recorder means a silent read.
 */
#include "LogDbFixture.h"
#include "diag/rules/tests/QtPrinters.h"

#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/LogFileWriter.h"
#include "diag/QLogMessModel.h"
#include "diag/rules/Cp1251.h"
#include "diag/rules/LogsFolderScan.h"
#include "diag/rules/MessageCells.h"

#include "testing/TempDir.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::diag {
namespace {

using test::argBytes;
using test::CLogDbFixture;
using test::wallClockMs;

const QDate kJun1(2017, 6, 1);
const QDate kJun2(2017, 6, 2);
const QDate kJun3(2017, 6, 3);

std::int64_t ms(QDate date, int h, int m = 0, int s = 0) {
    return wallClockMs(date, QTime(h, m, s));
}
// Periods are passed to the model in seconds, while stored and returned message times are
// milliseconds.
std::int64_t sec(QDate date, int h, int m = 0, int s = 0) {
    return ms(date, h, m, s) / 1000;
}
QString dayName(QDate date) {
    // The C locale keeps the month name English, as in 2017-Jun-01, so the folder name does not
    // depend on the machine's language.
    return QLocale::c().toString(date, "yyyy-MMM-dd");
}
// The date of local wall-clock milliseconds.
QDate wallClockDate(std::int64_t dateTime) {
    // The milliseconds encode local wall-clock time as if it were UTC, so whole days come from
    // plain division with no time zone: 1496313030000 / 86400000 is 17318 days, which is 1 June
    // 2017.
    return QDate(1970, 1, 1).addDays(dateTime / 86400000);
}

// A program folder with a "Logs" tree, a context on it and a model of module Camera.
class QLogMessModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        _context.requestExit = [this](int code) { _exits.push_back(code); };
        _context.maxDaysToShow = [] { return 31; };
        // The model is made before any scan and still sees what the scan later puts into the
        // context, so it works on this very object, not on a copy.
        _model = std::make_unique<QLogMessModel>("Camera", _context);
    }
    QString dayPath(QDate day) const { return _context.programDir + "/Logs/" + dayName(day); }
    // The module's database of a day, created with the schema.
    std::unique_ptr<CLogDbFixture> db(QDate day, const char* module = "Camera",
                                      const char* journal = "WAL") {
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function
        // returning void. The caller decides how long the database stays open: most tests drop it
        // at the end of a block, before the model reads the file.
        EXPECT_TRUE(QDir().mkpath(dayPath(day)));
        return std::make_unique<CLogDbFixture>((dayPath(day) + "/" + module + ".ldb").toStdString(),
                                               journal);
    }
    // Texts of the loaded rows, in order.
    QStringList rowTexts() const {
        // Reads the loaded rows directly, so it also sees rows that fetchMore() has not yet handed
        // to the view.
        QStringList texts;
        for (std::size_t i = 0; i < _model->rows().size(); ++i)
            texts.append(fromCp1251UpToZero(_model->rows().text(i)));
        return texts;
    }
    void loadAll() {
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
        _model->loadLogFilesList();
    }

    // The order of these members matters on destruction: the model goes first, then the reporter
    // and the context it uses, and the folder last.
    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    std::vector<int> _exits;
    std::unique_ptr<QLogMessModel> _model;
};

// A module named in code page 1251, as the library's texts are: the writer names its file in
// the file system's characters, the scan lists the module under its Russian name and the
// model reads it.
TEST_F(QLogMessModelTest, AModuleNamedInCodePage1251IsListedAndRead) {
    const std::string module = toCp1251(QString::fromUtf8("Камера")).toStdString();
    const auto logs = _dir.path() / "Logs";
    // The folder is static state of the writer class, so it must be set before create() and stays
    // in force for writers made later.
    CLogFileWriter::setLogsFolder(logs);
    std::int64_t written = 0;
    {
        const auto writer = CLogFileWriter::create("Main", true, module, "1");
        ASSERT_TRUE(
            writer->writeMessage(LogMesInfo, toCp1251(QString::fromUtf8("Кадр")).toStdString()));
        ASSERT_TRUE(writer->flush());
        written = logDateTimeNow();
    }
    // The writer stamps messages with the current time, so the day folder is derived from the
    // clock read right after the flush instead of from a fixed date.
    const QString day = dayName(wallClockDate(written));
    EXPECT_TRUE(std::filesystem::is_regular_file(logs / day.toStdString() / "Камера.ldb"));

    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    EXPECT_EQ(_context.moduleNames, QStringList{QString::fromUtf8("Камера")});
    QLogMessModel model(_context.moduleNames.value(0), _context);
    model.loadLogFilesList();
    EXPECT_EQ(model.logFileNames(), QStringList{"Main"});
    // The end lies a day after the message was written, so the period holds it wherever in the day
    // the test runs.
    model.loadLogMessages("Main", 0, written / 1000 + 86400);
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(fromCp1251UpToZero(model.rows().text(0)), QString::fromUtf8("Кадр"));
    EXPECT_TRUE(_boxes.shown().empty());
}

// Every module file the writer makes is listed by the scan under the module's name and read
// under it: names that make hidden files, and names holding 0x98, the byte that 1251 leaves
// undefined, which shows as U+FFFD.
TEST_F(QLogMessModelTest, EveryModuleTheWriterStoresIsListedAndReadUnderItsName) {
    const struct {
        // The name with 0x98 is written as two literals because a hex escape takes every hex digit
        // after it, and the B would become part of the number.
        std::string module;  // 1251
        QString shown;
    } cases[] = {
        {".Cam", ".Cam"},
        {"...", "..."},
        {".." + toCp1251(QString::fromUtf8("Камера")).toStdString(), QString::fromUtf8("..Камера")},
        {"A\x98"
         "B",
         QString::fromUtf8("A\uFFFDB")},
        // Kept raw, these bytes would be the UTF-8 of "И".
        {"\xD0\x98", QString::fromUtf8("Р\uFFFD")},
        {"Cam.ldb", "Cam.ldb"},
        {"Cam.", "Cam."},
        {" Cam ", " Cam "},
    };
    const auto logs = _dir.path() / "Logs";
    CLogFileWriter::setLogsFolder(logs);
    std::int64_t written = 0;
    for (const auto& c : cases) {
        const auto writer = CLogFileWriter::create("Main", true, c.module, "1");
        ASSERT_TRUE(writer->writeMessage(LogMesInfo, "from " + c.module));
        ASSERT_TRUE(writer->flush()) << c.shown.toStdString();
        written = logDateTimeNow();
    }
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_TRUE(_context.moduleNames.contains(c.shown))
            << _context.moduleNames.join('|').toStdString();
        QLogMessModel model(c.shown, _context);
        model.loadLogFilesList();
        EXPECT_EQ(model.logFileNames(), QStringList{"Main"});
        model.loadLogMessages("Main", 0, written / 1000 + 86400);
        EXPECT_EQ(model.rows().size(), 1u);
        if (model.rows().size() == 1) {
            // The text holds the same raw bytes as the name, so both must decode alike, with
            // U+FFFD in place of 0x98.
            EXPECT_EQ(fromCp1251UpToZero(model.rows().text(0)), "from " + c.shown);
        }
    }
    // Together with the contains() checks, the equal count shows that the scan listed no name
    // twice and none besides these.
    EXPECT_EQ(_context.moduleNames.size(), static_cast<int>(std::size(cases)));
    EXPECT_TRUE(_boxes.shown().empty());
}

// The text row keeps the argument count of the message that first stored the text; a later
// message with the same text shows every argument of its own list.
TEST_F(QLogMessModelTest, AMessageShowsItsOwnArgumentsWhateverItsTextFirstCameWith) {
    const auto logs = _dir.path() / "Logs";
    CLogFileWriter::setLogsFolder(logs);
    std::int64_t written = 0;
    {
        const auto writer = CLogFileWriter::create("Main", true, "Camera", "1");
        const std::string text = "level %1";
        ASSERT_TRUE(writer->writeMessage(LogMesInfo, text));
        // Both messages share one stored text, first saved without arguments. If the count were
        // taken from that text row, this message would show "level %1" instead of "level 42".
        ASSERT_TRUE(writer->writeMessage(LogMesInfo, text.c_str(), static_cast<int>(text.size()),
                                         CLogMesArg(42)));
        ASSERT_TRUE(writer->flush());
        written = logDateTimeNow();
    }
    loadAll();
    _model->loadLogMessages("Main", 0, written / 1000 + 86400);
    while (_model->canFetchMore({}))
        _model->fetchMore({});
    ASSERT_EQ(_model->rowCount(), 2);
    EXPECT_EQ(_model->index(0, 1).data().toString().toStdString(), "level %1");
    EXPECT_EQ(_model->index(1, 1).data().toString().toStdString(), "level 42");
    EXPECT_TRUE(_boxes.shown().empty());
}

// A file that an earlier build named with the raw 1251 bytes of its module is still found.
TEST_F(QLogMessModelTest, AFileNamedWithRaw1251BytesIsStillFound) {
    const QByteArray module = toCp1251(QString::fromUtf8("Камера"));
    ASSERT_TRUE(QDir().mkpath(dayPath(kJun1)));
    {
        // The path is put together as bytes: passing the module name through QString and
        // encodeName() would turn it into the file system's encoding and lose the raw 1251 name
        // under test.
        CLogDbFixture f((QFile::encodeName(dayPath(kJun1)) + '/' + module + ".ldb").toStdString());
        f.logFile(1, "A", "");
        f.textMessage(1, 1, ms(kJun1, 12), QString::fromUtf8("старый файл"));
    }
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    EXPECT_EQ(_context.moduleNames, QStringList{QString::fromUtf8("Камера")});
    QLogMessModel model(_context.moduleNames.value(0), _context);
    model.loadLogFilesList();
    EXPECT_EQ(model.logFileNames(), QStringList{"A"});
    model.loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(fromCp1251UpToZero(model.rows().text(0)), QString::fromUtf8("старый файл"));
    EXPECT_TRUE(_boxes.shown().empty());
}

TEST_F(QLogMessModelTest, APeriodReadsTheDayFilesItCovers) {
    // Every file holds the same four times, its text naming the file, so the rows tell
    // which files a period read.
    for (QDate day : {kJun1, kJun2, kJun3}) {
        // The stored times deliberately ignore the file's own day, so a row's text tells which
        // file was read and the number of rows tells which times passed the filter. From 1 June
        // 23:00 to 2 June 01:00, two files are opened and each yields its 23:30 and 0:30 messages.
        auto f = db(day);
        f->logFile(1, "A", "");
        for (std::int64_t t :
             {ms(kJun1, 10, 30), ms(kJun1, 23, 30), ms(kJun2, 0, 30), ms(QDate(2017, 6, 5), 12)})
            f->textMessage(1, 1, t, dayName(day));
    }
    loadAll();
    const QString d1 = dayName(kJun1), d2 = dayName(kJun2), d3 = dayName(kJun3);
    const struct {
        std::int64_t from, to;
        QStringList rows;
    } cases[] = {
        {sec(kJun1, 10), sec(kJun1, 11), {d1}},
        {sec(kJun1, 0), sec(kJun1, 23, 59, 59), {d1, d1}},
        {sec(kJun1, 23), sec(kJun2, 1), {d1, d1, d2, d2}},
        // Ending after the newest day: everything from the first day of the period on.
        {sec(kJun2, 0), sec(QDate(2017, 6, 5), 13), {d2, d2, d3, d3}},
        {sec(kJun1, 0),
         sec(QDate(2017, 6, 9), 0),
         {d1, d1, d1, d1, d2, d2, d2, d2, d3, d3, d3, d3}},
        // Starting after the newest day, empty or reversed: nothing read, rows kept.
        {sec(QDate(2017, 6, 4), 0),
         sec(QDate(2017, 6, 6), 0),
         {d1, d1, d1, d1, d2, d2, d2, d2, d3, d3, d3, d3}},
        {0, 0, {d1, d1, d1, d1, d2, d2, d2, d2, d3, d3, d3, d3}},
        {sec(kJun2, 1), sec(kJun2, 0), {d1, d1, d1, d1, d2, d2, d2, d2, d3, d3, d3, d3}},
    };
    // The cases depend on their order: the last three read nothing and expect the twelve rows left
    // by the case before them.
    for (const auto& c : cases) {
        _model->loadLogMessages("A", c.from, c.to);
        EXPECT_EQ(rowTexts(), c.rows) << c.from << ".." << c.to;
    }
    EXPECT_TRUE(_boxes.shown().empty());
}

// The folder of 1 June exists but holds only another module's file. That is normal, not an error,
// so no box may appear.
TEST_F(QLogMessModelTest, DaysWithoutTheModuleFileArePassedOverSilently) {
    db(kJun1, "Other")->logFile(1, "A", "");
    {
        auto f = db(kJun2);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(kJun2, 12), "x");
    }
    loadAll();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun2, 23));
    EXPECT_EQ(rowTexts(), QStringList{"x"});
    EXPECT_TRUE(_boxes.shown().empty());
}

TEST_F(QLogMessModelTest, MessagesComeInTimeOrder) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        // Stored out of order, as a producer with a clock step back leaves them.
        f->textMessage(1, 1, ms(kJun1, 12), "third");
        f->textMessage(1, 1, ms(kJun1, 10), "first");
        f->textMessage(1, 1, ms(kJun1, 11), "second");
        // Messages with equal times keep the order in which they were stored.
        f->textMessage(1, 1, ms(kJun1, 11), "second, same time");
    }
    loadAll();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(rowTexts(), QStringList({"first", "second", "second, same time", "third"}));

    _model->loadAllMessagesMap();
    ASSERT_EQ(_model->allMessagesMap().size(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_LE(_model->allMessagesMap()[i - 1].dateTime, _model->allMessagesMap()[i].dateTime);

    // An empty log file name selects map mode: the period is split into one map per log file, read
    // back by name through logFileMesMap().
    _model->loadLogMessages("", sec(kJun1, 0), sec(kJun1, 23));
    const auto& map = _model->logFileMesMap("A");
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[0].dateTime, ms(kJun1, 10));
    EXPECT_EQ(map[map.size() - 1].dateTime, ms(kJun1, 12));
}

// Type 8 is the separator. Of the three messages per day only the first is dropped, because it
// opens its file; the one at 11:00 stays. Two days thus give four entries, both as rows and in the
// map.
TEST_F(QLogMessModelTest, ALeadingSeparatorOfEachDayFileIsDropped) {
    for (QDate day : {kJun1, kJun2}) {
        auto f = db(day);
        f->logFile(1, "A", "");
        f->textMessage(1, 8, ms(day, 9), "lead " + dayName(day));
        f->textMessage(1, 1, ms(day, 10), "text " + dayName(day));
        f->textMessage(1, 8, ms(day, 11), "sep " + dayName(day));
    }
    loadAll();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun2, 23));
    const QString d1 = dayName(kJun1), d2 = dayName(kJun2);
    EXPECT_EQ(rowTexts(), QStringList({"text " + d1, "sep " + d1, "text " + d2, "sep " + d2}));

    _model->loadLogMessages("", sec(kJun1, 0), sec(kJun2, 23));
    EXPECT_EQ(_model->logFileMesMap("A").size(), 4u);

    // A separator shows its text in the first two columns only, on light grey.
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun2, 23));
    _model->fetchMore({});
    const QModelIndex sep0 = _model->index(1, 0), sep1 = _model->index(1, 1),
                      sep2 = _model->index(1, 2);
    EXPECT_EQ(sep0.data().toString(), "sep " + d1);
    EXPECT_EQ(sep1.data().toString(), "sep " + d1);
    EXPECT_EQ(sep2.data().toString(), QString());
    EXPECT_EQ(sep2.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xC0, 0xC0, 0xC0));
}

TEST_F(QLogMessModelTest, CounterReportsNameTheirCountersOnce) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        f->logFile(2, "B", "");
        f->textMessage(1, 1, ms(kJun1, 9), "start");
        f->perfMessage(1, ms(kJun1, 10), -7, QString::fromUtf8("Кадры"), 0x336699,
                       {5, 1000, 0, 0, 0, 0});
        f->perfMessage(1, ms(kJun1, 11), -7, QString::fromUtf8("Кадры"), 0x336699,
                       {5, 500, 0, 0, 0, 0});
        f->perfMessage(1, ms(kJun1, 12), 9, "Bytes", 0x00FF00, {5, 0, 5, 0, 0, 0});
        f->perfMessage(2, ms(kJun1, 10), 9, "Bytes", 0x00FF00, {5, 0, 5, 0, 0, 0});
    }
    loadAll();
    // The answers for a name that is not found differ: -1 while no counters are loaded, 0 once
    // some are but none has that name.
    EXPECT_EQ(_model->counterIdByName("Bytes"), -1);  // nothing loaded yet

    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(_model->counterNames(), QStringList({QString::fromUtf8("Кадры"), "Bytes"}));
    // Ids are looked up as unsigned 32-bit numbers, so -7 comes back as 4294967296 - 7 =
    // 4294967289, and a valid id can never be mistaken for the -1 above. The record itself keeps
    // the signed -7.
    EXPECT_EQ(_model->counterIdByName(QString::fromUtf8("Кадры")), 4294967289LL);
    EXPECT_EQ(_model->counterIdByName("Bytes"), 9);
    EXPECT_EQ(_model->counterIdByName("none"), 0);
    EXPECT_TRUE(_model->statsFlags().calls);
    EXPECT_TRUE(_model->statsFlags().data);
    EXPECT_FALSE(_model->statsFlags().time);
    const StLogMesProps& report = _model->rows()[1];
    EXPECT_EQ(report.type, 6);
    EXPECT_EQ(report.counterID, -7);
    EXPECT_EQ(report.color, 0x336699);
    EXPECT_EQ(report.period, 5);
    EXPECT_EQ(report.callCount, 1000);

    // Data without calls: the data columns but not the calls column.
    _model->loadLogMessages("B", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_FALSE(_model->statsFlags().calls);
    EXPECT_TRUE(_model->statsFlags().data);
    EXPECT_EQ(_model->counterNames(), QStringList{"Bytes"});
    // Three columns are present without any counters, and reported data adds two.
    EXPECT_EQ(_model->columnCount(), 5);
}

TEST_F(QLogMessModelTest, ANegativeLogFileIdReadsLikeAnyOther) {
    {
        auto f = db(kJun1);
        f->logFile(-123456, QString::fromUtf8("Журнал"), QString::fromUtf8("описание"));
        f->logFile(5, "Net", "");
        f->textMessage(-123456, 4, ms(kJun1, 10), QString::fromUtf8("сбой"));
        f->textMessage(5, 1, ms(kJun1, 11), "net");
    }
    loadAll();
    ASSERT_EQ(_model->logFileNames(), QStringList({"Net", QString::fromUtf8("Журнал")}));
    _model->loadLogMessages(QString::fromUtf8("Журнал"), sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(rowTexts(), QStringList{QString::fromUtf8("сбой")});
    // The id is exposed as unsigned, so the negative number appears as its 32-bit wrap-around.
    EXPECT_EQ(_model->logFileId(), static_cast<std::uint32_t>(-123456));
    EXPECT_EQ(_model->logFileDescription(), QString::fromUtf8("описание"));

    _model->loadAllMessagesMap();
    ASSERT_EQ(_model->allMessagesMap().size(), 2u);
    // In this map reserved2 holds the position in the sorted name list, not the stored id. Latin
    // letters sort before Cyrillic ones, so "Net" is 0 although its id is the larger.
    EXPECT_EQ(_model->allMessagesMap()[0].reserved2, 1);  // index of "Журнал"
    EXPECT_EQ(_model->allMessagesMap()[1].reserved2, 0);  // index of "Net"

    _model->loadLogMessages("", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(_model->logFileMesMap(QString::fromUtf8("Журнал")).size(), 1u);
    EXPECT_EQ(_model->logFileMesMap("Net").size(), 1u);
    EXPECT_EQ(_model->logFileName(), "Net");  // map mode makes the first name current
}

TEST_F(QLogMessModelTest, ACorruptFileIsReportedAndTheOtherDaysAreRead) {
    for (QDate day : {kJun1, kJun3}) {
        auto f = db(day);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(day, 10), dayName(day));
    }
    ASSERT_TRUE(QDir().mkpath(dayPath(kJun2)));
    {
        QFile garbage(dayPath(kJun2) + "/Camera.ldb");
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // These bytes lack SQLite's file header, so opening succeeds and the error only shows when
        // the first statement is prepared.
        garbage.write(QByteArray(8192, 'x'));
    }
    loadAll();
    ASSERT_EQ(_boxes.shown().size(), 1u);  // the log-file list's read
    EXPECT_EQ(_model->logFileNames(), QStringList{"A"});

    // Each operation reads the bad file anew and reports it once, so the recorder is cleared in
    // between to count the boxes of one operation alone.
    _boxes.clear();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun3, 23));
    EXPECT_EQ(rowTexts(), QStringList({dayName(kJun1), dayName(kJun3)}));
    ASSERT_EQ(_boxes.shown().size(), 1u);
    const DiagBox& box = _boxes.shown()[0];
    EXPECT_EQ(box.icon, MessageIcon::Critical);
    EXPECT_EQ(box.title, QString::fromUtf8("Ошибка"));
    EXPECT_TRUE(box.text.startsWith(
        QString::fromUtf8("Ошибка подготовки SELECT-запроса \"SELECT Messages.Type, ")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith("\"\nfile is not a database")) << box.text.toStdString();

    _boxes.clear();
    _model->loadAllMessagesMap();
    EXPECT_EQ(_model->allMessagesMap().size(), 2u);
    EXPECT_EQ(_boxes.shown().size(), 1u);
    EXPECT_EQ(_model->firstMessageTime(), ms(kJun1, 10));
}

TEST_F(QLogMessModelTest, ALockedDatabaseIsWaitedForBrieflyThenReported) {
    for (QDate day : {kJun1, kJun3}) {
        auto f = db(day);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(day, 10), dayName(day));
    }
    // A foreign file in rollback-journal mode, held by a writer's exclusive lock.
    auto locked = db(kJun2, "Camera", "DELETE");
    locked->logFile(1, "A", "");
    locked->textMessage(1, 1, ms(kJun2, 10), dayName(kJun2));
    // The log file list has to be loaded before the lock is taken; otherwise that read would run
    // into the lock as well and add a box of its own.
    loadAll();
    locked->exec("BEGIN EXCLUSIVE;");

    _context.busyTimeoutMs = 150;
    QElapsedTimer clock;
    clock.start();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun3, 23));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(rowTexts(), QStringList({dayName(kJun1), dayName(kJun3)}));
    // The lower bound proves that the configured timeout was really waited out; the upper one is
    // wide so that a slow machine does not fail the test.
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 30000);
    ASSERT_EQ(_boxes.shown().size(), 1u);
    EXPECT_TRUE(_boxes.shown()[0].text.endsWith("database is locked"))
        << _boxes.shown()[0].text.toStdString();

    // Once the writer lets go, the day is read again.
    locked->exec("COMMIT;");
    _boxes.clear();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun3, 23));
    EXPECT_EQ(rowTexts(), QStringList({dayName(kJun1), dayName(kJun2), dayName(kJun3)}));
    EXPECT_TRUE(_boxes.shown().empty());
}

TEST_F(QLogMessModelTest, LogFilesListedOnceByTheOldestDaySortedByCharacterCodes) {
    {
        auto f = db(kJun1);
        f->logFile(2, "b", "old b");
        f->logFile(3, "A", "");
    }
    {
        auto f = db(kJun2);
        f->logFile(2, "b", "new b");
        f->logFile(4, QString::fromUtf8("Камера"), "");
        // The explicit length 5 keeps the bytes after the embedded zero, which a plain literal
        // would lose. The description must then end at that zero and not show the junk.
        f->setDescriptionBlob(4, toCp1251(QString::fromUtf8("описание")) + QByteArray("\0junk", 5));
        f->logFile(5, "B", "");
        f->logFile(6, "a", "");
    }
    loadAll();
    EXPECT_EQ(_model->logFileNames(),
              QStringList({"A", "B", "a", "b", QString::fromUtf8("Камера")}));
    EXPECT_EQ(_model->logFilesCount(), 5);

    _model->loadLogMessages("b", sec(kJun1, 0), sec(kJun2, 23));
    EXPECT_EQ(_model->logFileDescription(), "old b");
    _model->loadLogMessages(QString::fromUtf8("Камера"), sec(kJun1, 0), sec(kJun2, 23));
    EXPECT_EQ(_model->logFileDescription(), QString::fromUtf8("описание"));
}

// The first time is the smallest of the oldest day that has messages of the module, not the first
// one stored: 9:00 was written after 10:00. For the last time, the message-less file of 4 June is
// passed over and 3 June at 20:00 counts.
TEST_F(QLogMessModelTest, FirstAndLastTimesComeFromTheDaysHoldingTheModule) {
    EXPECT_EQ(_model->firstMessageTime(), 0);  // no day loaded
    db(kJun1, "Other")->logFile(1, "A", "");
    {
        auto f = db(kJun2);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(kJun2, 10), "a");
        f->textMessage(1, 1, ms(kJun2, 9), "b");
    }
    {
        auto f = db(kJun3);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(kJun3, 20), "c");
        f->textMessage(1, 1, ms(kJun3, 18), "d");
    }
    db(QDate(2017, 6, 4))->logFile(1, "A", "");  // the file, but no message yet
    loadAll();
    EXPECT_EQ(_model->firstMessageTime(), ms(kJun2, 9));
    EXPECT_EQ(_model->lastMessageTime(), ms(kJun3, 20));
    EXPECT_TRUE(_boxes.shown().empty());
}

// What a module tab shows of a program folder: the range, the all-messages map, every log
// file's map of the range and its rows.
struct ShownModule {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<std::string> logFiles;
    std::vector<std::tuple<int, std::int64_t, int>> allMessages;  // type, time, log file index
    std::map<std::string, std::vector<std::pair<int, std::int64_t>>> maps;  // type, time
    std::map<std::string, std::vector<std::string>> rows;                   // time and text
    std::size_t boxes = 0;
};

// Builds its own context and model, so several program folders can be compared within one test. A
// failed scan returns the empty result, which the caller has to rule out for its reference before
// comparing.
ShownModule showModule(const QString& programDir) {
    CRecordingReporter boxes;
    CViewerContext context;
    context.programDir = programDir;
    context.reporter = &boxes;
    context.requestExit = [](int) {};
    context.maxDaysToShow = [] { return 31; };
    ShownModule shown;
    if (scanLogsFolder(context) != ScanResult::Ok)
        return shown;
    QLogMessModel model("Camera", context);
    shown.first = model.firstMessageTime();
    shown.last = model.lastMessageTime();
    model.loadLogFilesList();
    model.loadAllMessagesMap();
    for (const QString& name : model.logFileNames())
        shown.logFiles.push_back(name.toStdString());
    for (std::size_t i = 0; i < model.allMessagesMap().size(); ++i) {
        const StLogMesProps& r = model.allMessagesMap()[i];
        shown.allMessages.emplace_back(r.type, r.dateTime, r.reserved2);
    }
    // Rounding the start down and adding one second at the end keeps the first and the last
    // message inside the period even when their times have milliseconds.
    const std::int64_t from = shown.first / 1000, to = shown.last / 1000 + 1;
    model.loadLogMessages({}, from, to);
    // The entries are copied out as plain values, because the views refer to data of a model that
    // ends with this function.
    for (const QString& name : model.logFileNames()) {
        const CLogMesRecordsView map = model.logFileMesMap(name);
        for (std::size_t i = 0; i < map.size(); ++i)
            shown.maps[name.toStdString()].emplace_back(map.type(i), map.dateTime(i));
    }
    for (const QString& name : model.logFileNames()) {
        model.loadLogMessages(name, from, to);
        for (std::size_t i = 0; i < model.rows().size(); ++i)
            shown.rows[name.toStdString()].push_back(
                std::to_string(model.rows().dateTime(i)) + ' ' +
                fromCp1251UpToZero(model.rows().text(i)).toStdString());
    }
    shown.boxes = boxes.shown().size();
    return shown;
}

// A row whose time is not a whole number (NULL, a text, a blob, a fraction: only another
// producer or damage leaves one) has no place in time. Wherever it lies in the file, the tab
// shows what it shows of the file without that row: the same range, maps and rows.
TEST_F(QLogMessModelTest, ARowWhoseTimeIsNoIntegerIsLeftOutOfTheRangeAndTheMaps) {
    const struct {
        const char* literal;  // the stored DateTime
        const char* storedAs;
    } oddTimes[] = {
        {"NULL", "null"},
        {"'10:30'", "text"},
        {"x'00'", "blob"},
        // Inside the day's times, so that a period would take it in as well.
        {"1496313030000.5", "real"},
    };
    constexpr int kGoodRows = 12;
    const int positions[] = {0, kGoodRows / 2, kGoodRows};  // first, a middle and the last row
    // The module's day file with the odd row before good row `oddAt` (none when negative).
    const auto writeFolder = [&](const QString& programDir, const char* oddTime, int oddAt) {
        const QString day = programDir + "/Logs/" + dayName(kJun1);
        EXPECT_TRUE(QDir().mkpath(day));
        CLogDbFixture f((day + "/Camera.ldb").toStdString());
        f.logFile(1, "Main", "");
        f.logFile(2, "Net", "");
        for (int i = 0; i <= kGoodRows; ++i) {
            if (i == oddAt) {
                f.textMessage(1, 3, 0, "odd");
                // The row is first stored with an ordinary time and then changed by SQL, as the
                // fixture takes only integers. last_insert_rowid() belongs to the connection and
                // names its latest insert, so no other insert may come between.
                f.exec(std::string("UPDATE Messages SET DateTime=") + oddTime +
                       " WHERE RowID=last_insert_rowid();");
            }
            if (i < kGoodRows)
                f.textMessage(1 + i % 2, 1 + i % 4, ms(kJun1, 10, 30 + i),
                              QString("good %1").arg(i));
        }
    };
    const QString programDir = _context.programDir;
    writeFolder(programDir + "/without", nullptr, -1);
    const ShownModule expected = showModule(programDir + "/without");
    // These checks make the reference meaningful: without them, two equally empty results would
    // pass as equal.
    ASSERT_EQ(expected.allMessages.size(), static_cast<std::size_t>(kGoodRows));
    ASSERT_EQ(expected.maps.size(), 2u);
    ASSERT_EQ(expected.rows.size(), 2u);
    ASSERT_EQ(expected.boxes, 0u);

    int k = 0;
    for (const auto& odd : oddTimes) {
        for (const int at : positions) {
            SCOPED_TRACE(std::string(odd.literal) + " before good row " + std::to_string(at));
            const QString folder = programDir + QString("/case%1").arg(k++);
            writeFolder(folder, odd.literal, at);
            {
                CLogDbFixture f((folder + "/Logs/" + dayName(kJun1) + "/Camera.ldb").toStdString());
                // Checks that SQLite kept the odd value in the intended storage class and did not
                // convert it to an integer, since the case would then test nothing. One row
                // followed by SQLITE_DONE means exactly one such message.
                const logdb::SqliteStatement st = logdb::prepareSqlite(
                    f.db(),
                    "SELECT typeof(DateTime) FROM Messages WHERE typeof(DateTime)!='integer';");
                ASSERT_TRUE(st);
                ASSERT_EQ(::sqlite3_step(st.get()), SQLITE_ROW);
                EXPECT_STREQ(reinterpret_cast<const char*>(::sqlite3_column_text(st.get(), 0)),
                             odd.storedAs);
                EXPECT_EQ(::sqlite3_step(st.get()), SQLITE_DONE);
            }
            const ShownModule shown = showModule(folder);
            EXPECT_EQ(shown.first, expected.first);
            EXPECT_EQ(shown.last, expected.last);
            EXPECT_EQ(shown.logFiles, expected.logFiles);
            EXPECT_EQ(shown.allMessages, expected.allMessages);
            EXPECT_EQ(shown.maps, expected.maps);
            EXPECT_EQ(shown.rows, expected.rows);
            EXPECT_EQ(shown.boxes, 0u);
        }
    }
}

TEST_F(QLogMessModelTest, TextsDumpsAndArgumentsOfARow) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        // This type's text ends at its first zero, which leaves "ab" and a terminator, 3 bytes.
        // The type 1 message below keeps all 4 stored bytes plus an added zero, making 5, yet its
        // cell shows only "x".
        f->rawTextMessage(1, 7, ms(kJun1, 10), QByteArray("ab\0cd", 5));
        f->dumpMessage(1, ms(kJun1, 11), QByteArray(5000, 'z'));
        f->rawTextMessage(1, 1, ms(kJun1, 12), QByteArray("x\0y\0", 4));
        f->textMessage(1, 3, ms(kJun1, 13), QString::fromUtf8("Камера %1: %2"), argBytes(3, "tail"),
                       2, 125);
        // What no writer of ours stores: a text past the row's limit, a long argument
        // list and a count above 255.
        f->rawTextMessage(1, 1, ms(kJun1, 14), QByteArray(70000, 'L') + '\0',
                          std::vector<std::uint8_t>(300, 0x06), 300);
        f->rawTextMessage(1, 1, ms(kJun1, 15), QByteArray());
    }
    loadAll();
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    const CLogMesRows& rows = _model->rows();
    ASSERT_EQ(rows.size(), 6u);

    EXPECT_EQ(rows.text(0).size(), 3u);  // "ab" and its zero
    EXPECT_EQ(rows[0].dumpID, 0);
    EXPECT_TRUE(rows.text(1).empty());
    EXPECT_NE(rows[1].dumpID, 0);
    EXPECT_EQ(rows.text(2).size(), 5u);  // every stored byte and a zero
    EXPECT_EQ(rows[3].argCount, 2);
    EXPECT_EQ(rows[3].cpuLoad, 125);
    // The text size fills a 16-bit field: 65534 bytes are kept and one terminating zero makes
    // 65535. The cell therefore shows 65534 characters of the 70000 stored.
    EXPECT_EQ(rows[4].size, 65535);
    // The whole records of 8 bytes within the first 255 of the list.
    EXPECT_EQ(rows[4].argsSize, 248);
    // The count follows the bytes kept, not the stored 300: 255 / 8 gives 31 whole records, which
    // take 248 bytes.
    EXPECT_EQ(rows[4].argCount, 31);
    EXPECT_EQ(rows[5].size, 0);
    EXPECT_EQ(rows[5].argCount, 0);

    _model->fetchMore({});
    EXPECT_EQ(_model->index(0, 1).data().toString(), "ab");
    EXPECT_EQ(_model->index(1, 1).data().toString(), QString());
    EXPECT_EQ(_model->index(2, 1).data().toString(), "x");
    EXPECT_EQ(_model->index(3, 1).data().toString(), QString::fromUtf8("Камера 3: tail"));
    // The load is stored in tenths of a percent, so 125 reads as 12.5%.
    EXPECT_EQ(_model->index(3, 2).data().toString(), "12.5%");
    EXPECT_EQ(_model->index(4, 1).data().toString().size(), 65534);
}

// The rows keep what the reader reads: every record reads back as the reader gave it (with
// the sizes of its copies), and every cell shows the text and colour that the reader's row
// gives, over rows of every type, arguments of every kind and counter reports.
TEST_F(QLogMessModelTest, EveryCellShowsWhatTheReaderReadsForItsRow) {
    for (QDate day : {kJun1, kJun2}) {
        auto f = db(day);
        f->logFile(1, "A", "");
        f->logFile(2, "B", "");
        // One transaction for the whole day; otherwise each insert would be committed on its own,
        // which is much slower.
        f->exec("BEGIN;");
        f->textMessage(1, LogMesSeparator, ms(day, 1), "leading separator");
        // Each kind of row comes up five times a day. Five of the 60 belong to log file B and the
        // leading separator is dropped, so A has 55 rows a day and 110 in all.
        for (int i = 0; i < 60; ++i) {
            const std::int64_t t = ms(day, 2) + i * 1000;
            switch (i % 12) {
                case 0:
                    f->textMessage(1, 1 + i % 5, t, QString::fromUtf8("Камера %1: кадр %2"),
                                   argBytes(i, "въезд"), 2, i * 7);
                    break;
                case 1:
                    f->textMessage(1, LogMesWarning, t, "%1 %2 %3 %4",
                                   argBytes(true, std::int8_t(-3), std::uint16_t(65000), 2.5f), 4);
                    break;
                case 2:
                    // The placeholders are out of order and the list holds one argument more than
                    // the text uses; the numbers reach the limits of 64 bits.
                    f->textMessage(1, LogMesError, t, "%2 then %1",
                                   argBytes(std::int64_t(-1) << 40, std::uint64_t(1) << 63, -0.125),
                                   3, 999);
                    break;
                case 3:
                    f->perfMessage(1, t, 3 + i % 3, QString("counter %1").arg(i % 3),
                                   0x102030 * (1 + i % 3),
                                   {5, 10 + i, 5242880 + i, 1536, 2500 + i, 250}, 10);
                    break;
                case 4:
                    f->rawTextMessage(1, LogMesDump, t, QByteArray("a<b\r\nc\nd\0tail", 13));
                    break;
                case 5:
                    f->dumpMessage(1, t, QByteArray(3000, 'z'));
                    break;
                case 6:
                    f->textMessage(1, LogMesSeparator, t, "separator");
                    break;
                case 7:
                    f->textMessage(1, 9 + i % 5, t, QString("type %1").arg(9 + i % 5));
                    break;
                case 8:
                    f->textMessage(2, LogMesInfo, t, "another log file");
                    break;
                case 9:
                    f->rawTextMessage(1, LogMesInfo, t, QByteArray(5000, 'L') + '\0',
                                      std::vector<std::uint8_t>(300, 0x06), 300);
                    break;
                case 10:
                    // A period of zero has no per-second rate, so the cells must handle it without
                    // dividing by it.
                    f->perfMessage(1, t, 7, "zero period", 0xFF00FF, {0, 1, 0, 0, 0, 0});
                    break;
                default:
                    f->textMessage(1, LogMesStart, t, "no arguments %1", {}, 0, 1000);
                    break;
            }
        }
        f->exec("COMMIT;");
    }
    loadAll();
    const std::int64_t from = sec(kJun1, 0);
    const std::int64_t to = sec(kJun2, 23);
    _model->loadLogMessages("A", from, to);
    while (_model->canFetchMore({}))
        _model->fetchMore({});

    // What the reader reads, kept as plain records and byte copies.
    struct Expected {
        StLogMesProps record;
        std::vector<std::uint8_t> text;
        std::vector<std::uint8_t> args;
    };
    std::vector<Expected> expected;
    std::map<std::uint64_t, QString> counterNames;
    for (QDate day : {kJun1, kJun2}) {
        logdb::CLogDBReader reader((dayPath(day) + "/Camera.ldb").toStdString(), 1000);
        // Set anew for each file, because the model drops a leading separator per day file and not
        // just once per load.
        bool first = true;
        ASSERT_TRUE(
            reader
                .readMessages(
                    1, from, to, logdb::MessageColumns::Full,
                    [&](const logdb::MessageRow& row) {
                        const bool leadingSeparator = first && row.record.type == LogMesSeparator;
                        first = false;
                        if (leadingSeparator)
                            return;
                        Expected e{row.record, {}, {}};
                        // Repeats the limits of the rows' 16-bit and 8-bit size fields: at most
                        // 65534 text bytes plus the added zero, and at most 255 argument bytes. An
                        // empty text gets no zero and keeps size 0.
                        const std::size_t taken = std::min<std::size_t>(row.text.size(), 65534);
                        if (taken != 0) {
                            e.text.assign(row.text.begin(), row.text.begin() + taken);
                            e.text.push_back(0);
                        }
                        e.args.assign(
                            row.args.begin(),
                            row.args.begin() + std::min<std::size_t>(row.args.size(), 255));
                        e.record.size = static_cast<std::uint16_t>(e.text.size());
                        e.record.argsSize = static_cast<std::uint8_t>(e.args.size());
                        // Names are keyed by the unsigned form of the id, and emplace() keeps the
                        // first name met for an id.
                        if (row.record.type == LogMesPerfStats)
                            counterNames.emplace(static_cast<std::uint32_t>(row.record.counterID),
                                                 fromCp1251(row.counterName));
                        expected.push_back(std::move(e));
                    })
                .ok());
    }
    const CLogMesRows& rows = _model->rows();
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_EQ(_model->rowCount(), static_cast<int>(expected.size()));
    ASSERT_EQ(_model->columnCount(), 8);
    const StatsFlags stats = _model->statsFlags();
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const Expected& e = expected[r];
        const StLogMesProps record = rows[r];
        // A byte comparison covers every field of the record, including those no other line here
        // checks. It can only match because the size fields of the expected record were set to
        // those of the copies above.
        EXPECT_EQ(std::memcmp(&record, &e.record, sizeof(StLogMesProps)), 0) << "row " << r;
        EXPECT_TRUE(std::ranges::equal(rows.text(r), e.text)) << "row " << r;
        EXPECT_TRUE(std::ranges::equal(rows.args(r), e.args)) << "row " << r;
        for (int c = 0; c < _model->columnCount(); ++c) {
            const int row = static_cast<int>(r);
            const CellKind kind = cellKindAt(c, stats);
            QString text;
            // The message text belongs to the message column, and for a separator to the time
            // column as well; other cells are formatted from the record alone.
            if (kind == CellKind::Message ||
                (kind == CellKind::Time && e.record.type == LogMesSeparator)) {
                // The flag says whether any counter is known at all, and the name stays null
                // unless this row is a report whose id was found.
                CounterLookup counter{!counterNames.empty(), nullptr};
                const auto name = counterNames.find(static_cast<std::uint32_t>(e.record.counterID));
                if (e.record.type == LogMesPerfStats && name != counterNames.end())
                    counter.name = &name->second;
                text = messageCellText(e.record, e.text, e.args, counter);
            } else {
                text = valueCellText(kind, e.record);
            }
            EXPECT_EQ(_model->index(row, c).data().toString(), text)
                << "row " << r << " column " << c;
            EXPECT_EQ(_model->index(row, c).data(Qt::BackgroundRole).value<QBrush>().color(),
                      cellBackground(e.record, row, c))
                << "row " << r << " column " << c;
        }
    }
}

TEST_F(QLogMessModelTest, AllMessagesMapCarriesLogFileIndexes) {
    {
        auto f = db(kJun1);
        f->logFile(10, "Z", "");
        f->logFile(20, "Y", "");
        f->textMessage(10, 4, ms(kJun1, 10), "z");
        f->textMessage(20, 3, ms(kJun1, 11), "y");
        f->textMessage(30, 1, ms(kJun1, 12), "no LogFiles row");
    }
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    QSignalSpy updated(_model.get(), &QLogMessModel::updatedAllLogMesPropsList);
    _model->loadAllMessagesMap();  // loads the log-file list first
    EXPECT_EQ(_model->logFileNames(), QStringList({"Y", "Z"}));
    EXPECT_GE(updated.count(), 1);
    const auto& map = _model->allMessagesMap();
    ASSERT_EQ(map.size(), 3u);
    // Sorting puts "Y" before "Z", so the messages of id 10 get index 1 and those of id 20 get
    // index 0. An id without a LogFiles row has no index and gets 65535, the largest 16-bit value.
    EXPECT_EQ(map[0].reserved2, 1);
    EXPECT_EQ(map[0].type, 4);
    EXPECT_EQ(map[1].reserved2, 0);
    EXPECT_EQ(map[2].reserved2, 65535);
    EXPECT_EQ(map[2].cpuLoad, 0);

    // The nameless id now has a map of its own; an unknown name gives the rows.
    _model->loadLogMessages("", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(_model->logFileMesMap("").size(), 1u);
    EXPECT_TRUE(_model->logFileMesMap("nothing") == CLogMesRecordsView(_model->rows()));
}

TEST_F(QLogMessModelTest, LoadedRowsWithCountersFillEightColumns) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        f->exec("BEGIN;");
        for (int i = 0; i < 300; ++i)
            f->textMessage(1, 1 + i % 5, ms(kJun1, 10) + i, QString("row %1").arg(i));
        f->perfMessage(1, ms(kJun1, 11), 3, "calls", 0xABCDEF, {5, 10, 100, 2000, 50, 7});
        f->exec("COMMIT;");
    }
    loadAll();
    // Attached before the load, the tester follows the reset and each insertion as they happen,
    // and aborts on the first breach of Qt's model rules.
    QAbstractItemModelTester tester(_model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(_model.get(), &QAbstractItemModel::modelReset);
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(_model->columnCount(), 8);
    while (_model->canFetchMore({}))
        _model->fetchMore({});
    EXPECT_EQ(_model->rowCount(), 301);

    const QModelIndex report = _model->index(300, 1);
    EXPECT_TRUE(report.data().toString().contains("calls"));
    // The report counts 10 calls over a period of 5 seconds, so the cell shows the rate 10 / 5 =
    // 2.
    EXPECT_EQ(_model->index(300, 2).data().toString(), "<B><FONT COLOR='navy'>2</FONT></B>");
    EXPECT_EQ(_model->index(300, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
              QColor(0xABCDEF).lighter(105));
    EXPECT_FALSE(_model->index(0, 0).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(_model->headerData(7, Qt::Horizontal).toString(), "CPU");
    EXPECT_FALSE(_model->headerData(0, Qt::Vertical).isValid());
}

TEST_F(QLogMessModelTest, ThreeHundredRowsArriveAs128And128And44) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        f->exec("BEGIN;");
        // 10 ms apart from 10:00:00, a hundred in each second.
        for (int i = 0; i < 300; ++i)
            f->textMessage(1, 1, ms(kJun1, 10) + i * 10, "r");
        f->exec("COMMIT;");
    }
    loadAll();
    // The view's insertions, whoever asks for them (the tester asks too).
    std::vector<int> steps;
    // Connected before the tester is created, so that insertions the tester triggers by its own
    // fetches are counted too.
    QObject::connect(
        _model.get(), &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { steps.push_back(last - first + 1); });
    QAbstractItemModelTester tester(_model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
    while (_model->canFetchMore({}))
        _model->fetchMore({});
    EXPECT_EQ(steps, std::vector<int>({128, 128, 44}));
    EXPECT_EQ(_model->rowCount(), 300);
    EXPECT_FALSE(_model->canFetchMore({}));
    EXPECT_EQ(_model->columnCount(), 3);

    // A new load starts the view over: the rows up to the end of 10:00:00.
    steps.clear();
    // The end second counts whole: messages from 10:00:00.000 to 10:00:00.990 are 100 rows, and
    // the one at 10:00:01.000 is out. They fit into a single batch.
    _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 10));
    while (_model->canFetchMore({}))
        _model->fetchMore({});
    EXPECT_EQ(steps, std::vector<int>{100});
}

TEST_F(QLogMessModelTest, LoadsAskedForWhileLoadingAreIgnored) {
    {
        auto f = db(kJun1);
        f->logFile(1, "A", "");
        f->textMessage(1, 1, ms(kJun1, 10), "a");
    }
    // Only the scan is run here, so the log file list is still empty and has to be loaded by the
    // outer call below.
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    bool nestedSawLoading = false;
    // The signal is emitted in the middle of the outer load, so the slot calls back into a model
    // that is only half updated. Both nested calls must return without effect: the rows stay
    // empty, the names come from the outer load, and the loading flag is down again afterwards.
    QObject::connect(_model.get(), &QLogMessModel::updatedAllLogMesPropsList, [&] {
        nestedSawLoading = _model->isLoading();
        _model->loadLogMessages("A", sec(kJun1, 0), sec(kJun1, 23));
        _model->loadLogFilesList();
    });
    _model->loadAllMessagesMap();
    EXPECT_TRUE(nestedSawLoading);
    EXPECT_TRUE(_model->rows().empty());
    EXPECT_EQ(_model->logFileNames(), QStringList{"A"});
    EXPECT_FALSE(_model->isLoading());
}

}  // namespace
}  // namespace vesk::diag
