// CLogFileWriter end to end: ALogFile operations through the pipe and the pool into day files,
// read back with plain SQL; commits seen by a reader; other processes that exit or are killed.
#include "LogDBTestSupport.h"

#include "devlib/core/Identifiers.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logdb/LogFileWriter.h"
#include "devlib/logging/LogFileUser.h"
#include "platform/CodePage1251.h"
#include "platform/Process.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using Rows = std::vector<std::string>;
using namespace std::chrono_literals;

std::string today() {
    return logdb::dayFolderName(*logdb::logDayOf(logDateTimeNow()));
}

class LogFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _logs = _dir.path() / "Logs";
        CLogFileWriter::setLogsFolder(_logs);
    }

    std::filesystem::path file(const std::string& day, const std::string& module = "Camera") {
        return _logs / day / (module + ".ldb");
    }
    std::string errorLog() { return test::readFile(_logs / "LogDBErrors.txt"); }

    test::TempDir _dir;
    std::filesystem::path _logs;
};

TEST_F(LogFileWriterTest, EveryOperationReachesTheDayFile) {
    const auto writer = CLogFileWriter::create("Main", true, "Camera", "2.0.6.1");
    const auto dump = test::patternBytes(StLogMesProps::MaxDumpSize, 5);
    const std::string text = platform::utf8ToCp1251("Камера %1: %2 кадров").value();
    const CLogMesArg input(platform::utf8ToCp1251("Вход 1").value());
    const CLogMesArg frames(25);
    EXPECT_TRUE(writer->setDescription("Camera main log"));
    EXPECT_TRUE(writer->writeMessage(LogMesInfo, text.c_str(), static_cast<int>(text.size()), input,
                                     frames));
    EXPECT_TRUE(writer->writeBigDump(dump.data(), static_cast<unsigned>(dump.size()), 2));
    EXPECT_TRUE(writer->writePerfStats("Frames", 0x00FF00, 5, 100, 5000000000LL, 640, 40, 7));
    EXPECT_TRUE(writer->writeMessage(LogMesWarning, std::string(5000, 'x')));  // cut: + marker
    EXPECT_TRUE(writer->writeDump("abc", 5, CLogMesArg(1)));
    ASSERT_TRUE(writer->flush());

    test::LogDBReader db(file(today()));
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.rows("SELECT Name, typeof(Description), CAST(Description AS TEXT), ModuleName, "
                      "ModuleVersion FROM LogFiles"),
              Rows{"Main|blob|Camera main log|Camera|2.0.6.1"});
    EXPECT_EQ(db.rows("SELECT Type, DumpID IS NOT NULL, PerfStatsID IS NOT NULL, "
                      "MessTextID IS NOT NULL, length(MessArgList) FROM Messages ORDER BY rowid"),
              (Rows{"1|0|0|1|" + std::to_string(input.serializedSize() + frames.serializedSize()),
                    "7|1|0|0|NULL", "6|0|1|0|NULL", "3|0|0|1|0", "3|0|0|1|0", "7|0|0|1|3"}));
    EXPECT_EQ(db.rows("SELECT hex(Message) FROM MessTexts WHERE ID = " +
                      std::to_string(stringHash(text))),
              Rows{test::hexOf(text) + "00"});
    EXPECT_EQ(db.rows("SELECT Size, Data = x'" +
                      test::hexOf({reinterpret_cast<const char*>(dump.data()), dump.size()}) +
                      "' FROM Dumps"),
              Rows{"1048576|1"});
    EXPECT_EQ(db.rows("SELECT Name, Color FROM PerfCounters"), Rows{"Frames|65280"});
    EXPECT_EQ(db.one("SELECT length(Message) FROM MessTexts m JOIN Messages g ON "
                     "g.MessTextID = m.ID WHERE g.rowid = 4"),
              "4096");
    EXPECT_EQ(errorLog(), "");
}

// A reader that is not the writer sees a message once the commit thread has committed it,
// about a second after the message was stored: never sooner, and without a flush or the
// writer's end. (On an idle machine within 1.0-1.2 s; a loaded one wakes the commit thread
// and syncs the file late, 7 s at a load of 80 on 8 cores.)
TEST_F(LogFileWriterTest, ACommitIsSeenByAReaderAboutASecondAfterTheMessage) {
    const auto writer = CLogFileWriter::create("Main", true, "Camera", "1");
    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "opens the file"));
    ASSERT_TRUE(writer->flush());
    const auto count = [&] {
        test::LogDBReader db(file(today()));
        return db.ok() ? db.one("SELECT count(*) FROM Messages") : std::string();
    };
    ASSERT_EQ(count(), "1");

    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "second"));
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return count() == "2"; }, 60000));
    const auto latency = std::chrono::steady_clock::now() - written;
    EXPECT_LT(latency, 20s) << std::chrono::duration<double>(latency).count() << " s";
    // A transaction is committed once it is a second old.
    EXPECT_GT(latency, 900ms) << std::chrono::duration<double>(latency).count() << " s";
    EXPECT_TRUE(CLogDatabases::instance()->commitThreadRunning());
}

TEST_F(LogFileWriterTest, RecordsOfOtherDaysGoToTheirFiles) {
    const auto writer = CLogFileWriter::create("Main", true, "Camera", "1");
    const std::int64_t jan5th2000 = 10961 * test::MsPerDay;
    const std::int64_t times[] = {test::June1st2017 - 1, test::June1st2017, jan5th2000 + 1,
                                  jan5th2000 + 31 * test::MsPerDay};
    for (std::int64_t t : times)
        ASSERT_TRUE(writer->writeRecord(*test::textMessage(LogMesInfo, t, "x")));
    ASSERT_TRUE(writer->flush());
    for (const char* day : {"2017-May-31", "2017-Jun-01", "2000-Jan-05", "2000-Feb-05"}) {
        test::LogDBReader db(file(day));
        ASSERT_TRUE(db.ok()) << day;
        EXPECT_EQ(db.count("Messages"), 1) << day;
        EXPECT_EQ(db.count("LogFiles"), 1) << day;
    }
}

TEST_F(LogFileWriterTest, WritersOfOneModuleShareItsFileAndTheLastEndClosesIt) {
    auto first = CLogFileWriter::create("First", true, "Camera", "1");
    auto second = CLogFileWriter::create("Second", true, "Camera", "1");
    ASSERT_TRUE(first->writeMessage(LogMesInfo, "from first"));
    ASSERT_TRUE(second->writeMessage(LogMesInfo, "from second"));
    ASSERT_TRUE(first->flush() && second->flush());
    first->writeMessage(LogMesInfo, "last of first");
    ASSERT_TRUE(test::waitUntil([&] { return first.use_count() == 1 && first->isReady(); }, 20000));
    first.reset();  // commits what it wrote
    {
        test::LogDBReader db(file(today()));
        EXPECT_EQ(db.rows("SELECT Name FROM LogFiles ORDER BY Name"), (Rows{"First", "Second"}));
        EXPECT_EQ(db.count("Messages"), 3);
    }
    EXPECT_TRUE(std::filesystem::exists(file(today()).string() + "-wal"));
    second.reset();  // the last writer of the module closes the file
    EXPECT_FALSE(std::filesystem::exists(file(today()).string() + "-wal"));
}

// The refused message is not stored, so flush() says false; the next flush() reports only what
// was written after the previous one.
TEST_F(LogFileWriterTest, AMessageThatCannotBeStoredDoesNotStopTheWriter) {
    const auto writer = CLogFileWriter::create("Main", true, "Camera", "1");
    auto bad = test::textMessage(LogMesDataChunk, logDateTimeNow(), "chunk");
    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "before"));
    ASSERT_TRUE(writer->writeRecord(*bad));
    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "after"));
    EXPECT_FALSE(writer->flush());
    EXPECT_FALSE(writer->isHalted());
    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "later"));
    EXPECT_TRUE(writer->flush());
    test::LogDBReader db(file(today()));
    EXPECT_EQ(db.count("Messages"), 3);
    EXPECT_NE(errorLog().find(
                  platform::utf8ToCp1251("Тип лог-сообщения не поддерживается (тип 12).").value()),
              std::string::npos);
}

// A writer whose storing throws on some messages, as it would without memory.
class ThrowingWriter : public CLogFileWriter {
public:
    using CLogFileWriter::CLogFileWriter;

protected:
    bool process(StLogMessage& item, void* payload) override {
        const std::string_view text(reinterpret_cast<const char*>(item.textArea));
        if (text == "boom")
            throw std::bad_alloc();
        if (text == "odd")
            throw 7;
        return CLogFileWriter::process(item, payload);
    }
};

// Such a message costs itself alone: it is counted as lost (flush() says so), the error log
// names what was thrown, and the writer goes on with the next messages, in order.
TEST_F(LogFileWriterTest, AMessageWhoseStoringThrowsCostsOnlyItself) {
    const auto writer = std::make_shared<ThrowingWriter>("Main", true, "Camera", "1");
    for (const char* text : {"first", "boom", "second", "odd", "third"})
        ASSERT_TRUE(writer->writeMessage(LogMesInfo, text));
    EXPECT_FALSE(writer->flush());
    EXPECT_FALSE(writer->isHalted());
    EXPECT_EQ(writer->failedItemCount(), 2u);
    ASSERT_TRUE(writer->writeMessage(LogMesInfo, "later"));
    EXPECT_TRUE(writer->flush());

    test::LogDBReader db(file(today()));
    EXPECT_EQ(db.rows("SELECT CAST(t.Message AS TEXT) FROM Messages m JOIN MessTexts t ON "
                      "t.ID = m.MessTextID ORDER BY m.rowid"),
              (Rows{"first", "second", "third", "later"}));
    std::vector<std::string> lines;
    std::istringstream log(errorLog());
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(line.find(' ') + 1));  // without the time of day
    const std::string text = "CLogFileWriter::process -> Исключение при записи лог-сообщения: ";
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  platform::utf8ToCp1251(text + "std::bad_alloc (всего: 1)").value(),
                  platform::utf8ToCp1251(text + "нестандартное исключение (всего: 2)").value()}));
}

// Messages lost to a full pipe were accepted and are not stored: flush() says so.
TEST_F(LogFileWriterTest, AFullPipeLeavesTheLostMessagesMarker) {
    const auto writer = CLogFileWriter::create("Main", true, "Camera", "1");
    // Faster than any storing: the pipe overflows at least once.
    for (int i = 0; i < 20000; ++i)
        writer->writeMessage(LogMesInfo, "burst");
    EXPECT_FALSE(writer->flush());
    test::LogDBReader db(file(today()));
    const std::string lost = test::hexOf(logdb::lostMessagesMarkerText());
    EXPECT_GE(std::stoll(db.one("SELECT count(*) FROM Messages m JOIN MessTexts t ON "
                                "t.ID = m.MessTextID WHERE m.Type = 3 AND hex(t.Message) = '" +
                                lost + "'")),
              1);
}

TEST_F(LogFileWriterTest, LogFileUsersGetAWriterOnceItIsRegistered) {
    registerLogFileWriter();
    CLogFileUser user("UserLog", true, "Camera", "1", false);
    ASSERT_NE(dynamic_cast<CLogFileWriter*>(user.logFile().get()), nullptr);
    ASSERT_TRUE(user.logFile()->writeMessage(LogMesInfo, "through a user"));
    ASSERT_TRUE(static_cast<CLogFileWriter&>(*user.logFile()).flush());
    test::LogDBReader db(file(today()));
    EXPECT_EQ(db.rows("SELECT Name FROM LogFiles"), Rows{"UserLog"});
}

TEST_F(LogFileWriterTest, AModuleNameThatLeavesTheDayFolderIsRefused) {
    const auto writer = CLogFileWriter::create("Main", true, "../Camera", "1");
    EXPECT_FALSE(writer->writeMessage(LogMesInfo, "x"));
    EXPECT_FALSE(writer->writeMessage(LogMesInfo, "y"));
    EXPECT_FALSE(std::filesystem::exists(_dir.path() / "Camera.ldb"));
    EXPECT_FALSE(std::filesystem::exists(_logs / today()));
}

TEST_F(LogFileWriterTest, ADisabledWriterWritesNothing) {
    const auto writer = CLogFileWriter::create("Main", false, "Camera", "1");
    EXPECT_FALSE(writer->writeMessage(LogMesInfo, "x"));
    EXPECT_FALSE(writer->setDescription("d"));
    EXPECT_FALSE(writer->writeRecord(*test::textMessage(LogMesInfo, 1, "x")));
    EXPECT_TRUE(writer->flush());
    EXPECT_FALSE(std::filesystem::exists(_logs));
}

// A started program; killed when the test ends before it does (a failed assertion).
class Started {
public:
    Started(const std::string& program, const std::vector<std::string>& args) {
        const platform::Result<platform::ProcessId> started =
            platform::startDetached(program, args);
        EXPECT_TRUE(started) << program << ": " << started.text();
        _pid = started.valueOr(0);
        _handle = platform::ProcessHandle::open(_pid);
    }
    ~Started() {
        if (_handle.isValid() && !_handle.hasEnded()) {
            _handle.kill();
            waitEnded(10000);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // The program is not our child: its end is seen from the process list (a program that
    // ended before its handle was opened has no handle to wait on).
    bool waitEnded(int timeoutMs) const {
        return _pid != 0 && test::waitUntil([&] { return !platform::isRunning(_pid); }, timeoutMs);
    }
    bool kill() const { return _handle.kill(); }

private:
    platform::ProcessId _pid = 0;
    platform::ProcessHandle _handle;
};

// The number a query's single row holds; -1 when it holds none (a file still being made).
std::int64_t countOf(test::LogDBReader& db, const std::string& sql) {
    const auto rows = db.rows(sql);
    if (rows.size() != 1 || rows.front().empty() ||
        rows.front().find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(rows.front());
}

class LogFileWriterProcess : public LogFileWriterTest {
protected:
    // The sqlite3 command-line tool's answer to PRAGMA integrity_check.
    std::string integrityCheck(const std::filesystem::path& db) {
        const auto out = _dir.path() / "integrity.txt";
        std::filesystem::remove(out);
        const Started tool("/usr/bin/sqlite3", {"-cmd", ".output " + out.string(), db.string(),
                                                "PRAGMA integrity_check;"});
        EXPECT_TRUE(tool.waitEnded(60000));
        return test::readFile(out);
    }
};

TEST_F(LogFileWriterProcess, ProgramExitCommitsWhatTheWritersHold) {
    const Started child(LOGDB_WRITER_CHILD, {_logs.string(), "exit", "1000"});
    ASSERT_TRUE(child.waitEnded(60000));
    // Closed: the write-ahead log went into the file (a reader may make a new one).
    EXPECT_FALSE(std::filesystem::exists(file(today()).string() + "-wal"));
    EXPECT_EQ(integrityCheck(file(today())), "ok\n");
    test::LogDBReader db(file(today()));
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.count("Messages"), 1000);
}

// A writer that only its last task holds when the program exits ends on the writers' pool
// worker, after the exit has let go of the pool: the program ends normally and what the
// writer stored was committed by the exit.
TEST_F(LogFileWriterProcess, AWriterThatItsLastTaskHoldsEndsOnThePoolAtExit) {
    const Started child(LOGDB_WRITER_CHILD, {_logs.string(), "lasttask", "300"});
    ASSERT_TRUE(child.waitEnded(60000));
    EXPECT_TRUE(std::filesystem::exists(_dir.path() / "ended"));
    EXPECT_FALSE(std::filesystem::exists(file(today()).string() + "-wal"));
    EXPECT_EQ(integrityCheck(file(today())), "ok\n");
    test::LogDBReader db(file(today()));
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.count("Messages"), 300);
}

// The shut-down of all writers commits what they stored; the pool is stopped, so nothing
// written afterwards is stored.
TEST_F(LogFileWriterProcess, CloseAllCommitsAndStopsTheWriters) {
    const Started child(LOGDB_WRITER_CHILD, {_logs.string(), "closeall", "500"});
    ASSERT_TRUE(child.waitEnded(60000));
    // A write after the shut-down is refused: nothing would store it.
    EXPECT_EQ(test::readFile(_dir.path() / "after"), "write=0\n");
    EXPECT_FALSE(std::filesystem::exists(file(today()).string() + "-wal"));
    test::LogDBReader db(file(today()));
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.count("Messages"), 500);
}

// Killed in the middle of a stream of messages: the file is sound and keeps every message that
// a reader saw committed before the kill, with no gap.
TEST_F(LogFileWriterProcess, AKilledWriterLeavesASoundFileWithItsCommittedMessages) {
    const Started child(LOGDB_WRITER_CHILD, {_logs.string(), "stream"});
    std::int64_t seenBeforeKill = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::LogDBReader db(file(today()));
            if (!db.ok())
                return false;
            seenBeforeKill = countOf(db, "SELECT count(*) FROM Messages");
            return seenBeforeKill >= 3000;
        },
        60000));
    ASSERT_TRUE(child.kill());
    ASSERT_TRUE(child.waitEnded(10000));

    EXPECT_EQ(integrityCheck(file(today())), "ok\n");
    test::LogDBReader db(file(today()));
    const auto numbers =
        "SELECT CAST(CAST(substr(t.Message, 3) AS TEXT) AS INTEGER) AS n FROM "
        "Messages m JOIN MessTexts t ON t.ID = m.MessTextID";
    const auto summary = db.one(std::string("SELECT count(*), count(DISTINCT n), min(n), max(n) "
                                            "FROM (") +
                                numbers + ")");
    std::int64_t count = 0, distinct = 0, first = 0, last = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "%ld|%ld|%ld|%ld", &count, &distinct, &first, &last), 4)
        << summary;
    EXPECT_GE(count, seenBeforeKill);
    EXPECT_EQ(distinct, count);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, count);
}

// Two programs log one module into one fresh Logs folder at the same time: each waits while
// the other holds the day file, and both store every message.
TEST_F(LogFileWriterProcess, TwoProgramsWritingOneDayFileBothStoreEverything) {
    constexpr int Count = 20000;
    {
        const Started first(LOGDB_WRITER_CHILD,
                            {_logs.string(), "paced", std::to_string(Count), "First"});
        const Started second(LOGDB_WRITER_CHILD,
                             {_logs.string(), "paced", std::to_string(Count), "Second"});
        ASSERT_TRUE(first.waitEnded(300000));
        ASSERT_TRUE(second.waitEnded(300000));
    }
    EXPECT_EQ(test::readFile(_dir.path() / "First.flush"), "flush=1\n");
    EXPECT_EQ(test::readFile(_dir.path() / "Second.flush"), "flush=1\n");
    EXPECT_EQ(integrityCheck(file(today())), "ok\n");
    test::LogDBReader db(file(today()));
    ASSERT_TRUE(db.ok()) << db.error();
    const auto n = std::to_string(Count);
    EXPECT_EQ(db.rows("SELECT f.Name, count(*), count(DISTINCT m.MessTextID) FROM Messages m "
                      "JOIN LogFiles f ON f.ID = m.LogFileID GROUP BY f.Name ORDER BY f.Name"),
              (Rows{"First|" + n + "|" + n, "Second|" + n + "|" + n}));
    EXPECT_EQ(errorLog(), "");
}

// Programs that end while readers have their day file open: the last close still leaves
// every message in the file itself and the "-wal" empty or gone, so that the file alone (all a
// copy of the folder without its "-shm" and "-wal" holds) keeps them all. SQLite's own close
// moves the "-wal" into the file only when no other connection has it open.
TEST_F(LogFileWriterProcess, ProgramsEndingWhileAReaderHoldsTheFileLeaveItWhole) {
    constexpr int Programs = 6;
    constexpr int Count = 200;
    // One reader opens, reads and closes the file over and over; another holds it open.
    struct LoopingReader {
        std::filesystem::path file;
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            while (!stop) {
                test::LogDBReader db(file);
                if (db.ok())
                    (void)db.rows("SELECT count(*) FROM Messages;");
                std::this_thread::sleep_for(1ms);
            }
        }};
        ~LoopingReader() {
            stop = true;
            thread.join();
        }
    } looping{file(today())};
    std::optional<test::LogDBReader> held;
    {
        std::vector<std::unique_ptr<Started>> programs;
        for (int i = 0; i < Programs; ++i)
            programs.push_back(std::make_unique<Started>(
                LOGDB_WRITER_CHILD,
                std::vector<std::string>{_logs.string(), "paced", std::to_string(Count),
                                         "W" + std::to_string(i)}));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                held.emplace(file(today()));
                return held->ok() && countOf(*held, "SELECT count(*) FROM Messages") >= 0;
            },
            60000));
        for (const auto& program : programs)
            ASSERT_TRUE(program->waitEnded(300000));
    }
    for (int i = 0; i < Programs; ++i)
        EXPECT_EQ(test::readFile(_dir.path() / ("W" + std::to_string(i) + ".flush")), "flush=1\n");
    ASSERT_EQ(countOf(*held, "SELECT count(*) FROM Messages"), Programs * Count);

    std::error_code noWal;
    const auto walBytes = std::filesystem::file_size(file(today()).string() + "-wal", noWal);
    EXPECT_TRUE(noWal || walBytes == 0) << walBytes << " bytes left in the -wal";
    const std::filesystem::path alone = _dir.path() / "alone" / "Camera.ldb";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(file(today()), alone);
    test::LogDBReader copy(alone);
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(countOf(copy, "SELECT count(*) FROM Messages"), Programs * Count);
}

// The sum of the numbers of the error log's lines that count dropped messages.
std::int64_t droppedInErrorLog(const std::string& log) {
    std::int64_t sum = 0;
    for (const char* text : {"Лог-сообщения не записаны, пока БД была недоступна: ",
                             "Лог-сообщения не записаны до закрытия лог-файла: "}) {
        const std::string prefix = platform::utf8ToCp1251(text).value();
        for (auto at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
            sum += std::atoll(log.c_str() + at + prefix.size());
    }
    return sum;
}

// A tmpfs of its own, unmounted again when the test ends.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& at, const std::string& options) {
        std::filesystem::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
            _at = at;
    }
    ~TmpfsMount() {
        if (!_at.empty())
            ::umount2(_at.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return !_at.empty(); }

private:
    std::filesystem::path _at;
};

// The databases' disk fills up while a program logs 20,000 messages: what it could not store
// is counted in the error log (which lies elsewhere, or is small enough), every message is
// either in the file or counted, and flush() says false.
class LogFileWriterFullDisk : public LogFileWriterProcess {
protected:
    static constexpr int Count = 20000;

    void SetUp() override {
        LogFileWriterProcess::SetUp();
        std::filesystem::create_directories(_logs);
        // The layout is current: the clean-up leaves the day folder alone.
        std::ofstream(_logs / "logs.cfg") << "MaxDaysToKeep: 14\nDBVersion: 150210\n";
    }

    void runAndCheck(std::vector<std::string> args) {
        {
            const Started child(LOGDB_WRITER_CHILD, args);
            ASSERT_TRUE(child.waitEnded(300000));
        }
        EXPECT_EQ(test::readFile(_dir.path() / "Full.flush"), "flush=0\n");
        test::LogDBReader db(file(today()));
        ASSERT_TRUE(db.ok()) << db.error();
        const std::int64_t stored = countOf(db, "SELECT count(*) FROM Messages");
        const std::int64_t dropped = droppedInErrorLog(errorLog());
        EXPECT_GT(dropped, 0) << errorLog();
        EXPECT_EQ(stored + dropped, Count) << stored << " stored, " << dropped << " counted";
        // A transaction that was lost took its LogFiles row along: the next one made it again.
        EXPECT_EQ(countOf(db,
                          "SELECT count(*) FROM Messages m WHERE NOT EXISTS (SELECT 1 "
                          "FROM LogFiles f WHERE f.ID = m.LogFileID)"),
                  0);
    }
};

TEST_F(LogFileWriterFullDisk, ASmallTmpfs) {
    const TmpfsMount disk(_logs / today(), "size=256k,mode=0700");
    if (!disk.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    runAndCheck({_logs.string(), "paced", std::to_string(Count), "Full"});
}

TEST_F(LogFileWriterFullDisk, AFileSizeLimit) {
    runAndCheck({_logs.string(), "paced", std::to_string(Count), "Full", "262144"});
}

// A program ends while another holds its day file for longer than the exit waits: the
// messages it could not store are counted in the error log as it ends.
TEST_F(LogFileWriterProcess, MessagesGivenUpAtTheExitAreCounted) {
    const auto path = file(today());
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(_logs / "logs.cfg") << "MaxDaysToKeep: 14\nDBVersion: 150210\n";
    logdb::SqliteConnection holder =
        logdb::openSqlite(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(logdb::execSqlite(holder.get(), logdb::SchemaScript), SQLITE_OK);
    ASSERT_EQ(logdb::execSqlite(holder.get(), "BEGIN IMMEDIATE;"), SQLITE_OK);

    const Started child(LOGDB_WRITER_CHILD, {_logs.string(), "exit", "100"});
    ASSERT_TRUE(child.waitEnded(60000));
    ASSERT_EQ(logdb::execSqlite(holder.get(), "COMMIT;"), SQLITE_OK);
    holder.reset();

    const std::string log = errorLog();
    EXPECT_NE(log.find(platform::utf8ToCp1251(
                           "Лог-сообщения не записаны до закрытия лог-файла: 100 (Camera)")
                           .value()),
              std::string::npos)
        << log;
    test::LogDBReader db(path);
    EXPECT_EQ(db.count("Messages"), 0);
}

// A program whose every record changes the day, ending at once: its exit stores the records,
// and each day change runs the clean-up, which reads logs.cfg then as at any other time. The
// error log gets no line about settings that could not be read (the file written by the
// writer itself, and one written by hand); every record is stored or counted as given up.
TEST_F(LogFileWriterProcess, DayChangesAtTheExitReadTheSettings) {
    constexpr int Count = 100;
    const std::string givenUp =
        platform::utf8ToCp1251("Лог-сообщения не записаны до закрытия лог-файла: ").value();
    const struct {
        const char* name;
        const char* settings;  // null: none, the writer records its own
    } cases[] = {
        {"new", nullptr},
        {"edited", "# by the service\nMaxDaysToKeep: \"14\"  # days\nDBVersion: 150210\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logs = _dir.path() / c.name / "Logs";
        if (c.settings) {
            std::filesystem::create_directories(logs);
            std::ofstream(logs / "logs.cfg") << c.settings;
        }
        const Started child(LOGDB_WRITER_CHILD,
                            {logs.string(), "alternate", std::to_string(Count)});
        ASSERT_TRUE(child.waitEnded(120000));

        std::int64_t lost = 0;
        std::istringstream log(test::readFile(logs / "LogDBErrors.txt"));
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find(givenUp);
            if (at == std::string::npos)
                ADD_FAILURE() << line;
            else
                lost += std::stoll(line.substr(at + givenUp.size()));
        }
        std::int64_t stored = 0;
        for (const char* day : {"2017-Jun-01", "2017-Jun-02"}) {
            test::LogDBReader db(logs / day / "Camera.ldb");
            if (db.ok())
                stored += db.count("Messages");
        }
        EXPECT_EQ(stored + lost, Count) << stored << " stored";
    }
}

// A relative Logs folder is the program directory's, the same one the settings file is read
// from: taken from the current directory instead, the clean-up found no DBVersion beside the
// day folders and removed every earlier day.
TEST_F(LogFileWriterProcess, ARelativeLogsFolderIsTheProgramDirectorysAndKeepsEarlierDays) {
    const auto programDir = _dir.path() / "program";
    const auto logs = programDir / "Logs";
    const auto yesterday =
        logdb::dayFolderName(*logdb::logDayOf(logDateTimeNow() - test::MsPerDay));
    std::filesystem::create_directories(logs / yesterday);
    std::ofstream(logs / yesterday / "Camera.ldb") << "kept";
    std::ofstream(logs / "logs.cfg") << "MaxDaysToKeep: 14\nDBVersion: 150210\n";
    const auto child = programDir / "logdb_writer_child";
    std::filesystem::copy_file(LOGDB_WRITER_CHILD, child);

    const Started run(child.string(), {"Logs", "exit", "10"});
    ASSERT_TRUE(run.waitEnded(60000));
    EXPECT_TRUE(std::filesystem::exists(logs / yesterday / "Camera.ldb"));
    test::LogDBReader db(logs / today() / "Camera.ldb");
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.count("Messages"), 10);
}

}  // namespace
}  // namespace vesk
