// Messages stored into day files and read back with plain SQL.
#include "LogDBTestSupport.h"

#include "devlib/core/Identifiers.h"
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDatabase.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logdb/LogMessageStore.h"

#include "platform/CodePage1251.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace vesk {
namespace {

using test::June1st2017;
using test::MsPerDay;
using Outcome = CLogMessageStore::Outcome;
using Rows = std::vector<std::string>;

LogFileIdentity camera(std::string name = "Main") {
    return {std::move(name), "Camera", "2.0.6.1"};
}

class LogDBStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _logs = _dir.path() / "Logs";
        _databases.setLogsFolder(_logs);
    }

    Outcome put(CLogMessageStore& logFile, const std::unique_ptr<StLogMessage>& m) {
        return _databases.store(logFile, *m);
    }
    std::filesystem::path file(const std::string& day, const std::string& module = "Camera") {
        return _logs / day / (module + ".ldb");
    }
    // Commits what is stored so far; a reader then sees it.
    void commit() { _databases.commitAndCloseAll(); }
    std::string errorLog() { return test::readFile(_logs / "LogDBErrors.txt"); }

    test::TempDir _dir;
    std::filesystem::path _logs;
    CLogDatabases _databases;
};

// The format's table: what each kind of message leaves in the day file.
TEST_F(LogDBStore, EachMessageTypeLeavesItsRows) {
    const std::int64_t t = June1st2017 + 3600000;
    const auto dump1MiB = test::patternBytes(StLogMesProps::MaxDumpSize, 3);
    struct Case {
        const char* what;
        std::function<void(CLogMessageStore&)> write;
        std::vector<std::pair<std::string, Rows>> expected;
    };
    const std::string logFileId = std::to_string(stringHash("Main"));
    const std::string textId = std::to_string(stringHash("Кадр %1 из %2"));
    const Case cases[] = {
        {"text message with two arguments",
         [&](CLogMessageStore& f) {
             put(f, test::textMessage(LogMesInfo, t, "Кадр %1 из %2", {CLogMesArg(7), "abc"}));
         },
         {{"SELECT LogFileID, Type, DateTime, DumpID, PerfStatsID, CPULoad, MessTextID, "
           "MessArgList FROM Messages",
           {logFileId + "|1|" + std::to_string(t) + "|NULL|NULL|123|" + textId +
            "|x'020107"
            "0C0461626300'"}},
          {"SELECT ID, hex(Message), ArgCount FROM MessTexts",
           {textId + "|" + test::hexOf("Кадр %1 из %2") + "00|2"}}}},
        {"the same text twice with other arguments",
         [&](CLogMessageStore& f) {
             put(f, test::textMessage(LogMesStart, t, "Кадр %1 из %2", {CLogMesArg(1)}));
             put(f, test::textMessage(LogMesError, t + 1, "Кадр %1 из %2", {CLogMesArg(2)}));
         },
         {{"SELECT Type, MessTextID, hex(MessArgList) FROM Messages ORDER BY DateTime",
           {"2|" + textId + "|020101", "4|" + textId + "|020102"}},
          {"SELECT count(*), ArgCount FROM MessTexts", {"1|1"}}}},
        {"a 1 MiB dump in 256 pieces",
         [&](CLogMessageStore& f) {
             for (std::size_t i = 0; i < 256; ++i)
                 put(f, test::dumpPiece(t + static_cast<std::int64_t>(i),
                                        dump1MiB.data() + i * 4096, 4096, i == 0, i == 255, 3));
         },
         {{"SELECT Type, DateTime, DumpID = (SELECT rowid FROM Dumps), CPULoad, MessTextID, "
           "MessArgList FROM Messages",
           {"7|" + std::to_string(t + 255) + "|1|NULL|NULL|NULL"}},
          {"SELECT Format, Size, length(Data), hex(substr(Data, 1, 4)), "
           "hex(substr(Data, 1048573)) FROM Dumps",
           {"3|1048576|1048576|03"
            "0A1118|" +
            test::hexOf({reinterpret_cast<const char*>(dump1MiB.data()) + 1048572, 4})}}}},
        {"a dump of three pieces of 4096 bytes",
         [&](CLogMessageStore& f) {
             for (int i = 0; i < 3; ++i)
                 put(f, test::dumpPiece(t + i, dump1MiB.data() + i * 4096, 4096, i == 0, i == 2));
         },
         {{"SELECT Type, DateTime FROM Messages", {"7|" + std::to_string(t + 2)}},
          {"SELECT Size, length(Data) FROM Dumps", {"12288|12288"}}}},
        {"a one-piece dump of format 5 is a text message of type 7",
         [&](CLogMessageStore& f) {
             const std::uint8_t bytes[] = {'A', 0, 'B', 1};
             put(f, test::dumpPiece(t, bytes, 4, true, true, 5));
         },
         {{"SELECT Type, DumpID, MessTextID, hex(MessArgList) FROM Messages", {"7|NULL|65|"}},
          {"SELECT hex(Message) FROM MessTexts", {"41004201"}},
          {"SELECT count(*) FROM Dumps", {"0"}}}},
        {"performance statistics and counters",
         [&](CLogMessageStore& f) {
             put(f, test::perfMessage(t, "Кадры", 0x00FF00, 10));
             put(f, test::perfMessage(t + 5000, "Кадры", 0x0000FF, 20));
             put(f, test::perfMessage(t + 5000, "Байты", 0x123456, 30));
         },
         {{"SELECT ID, Name, Color FROM PerfCounters ORDER BY Color",
           {std::to_string(stringHash("Кадры")) + "|Кадры|65280",
            std::to_string(stringHash("Байты")) + "|Байты|1193046"}},
          {"SELECT CounterID, Period, CallCount, DataCount, DataMax, TimeCount, TimeMax FROM "
           "PerfStats ORDER BY rowid",
           {std::to_string(stringHash("Кадры")) + "|5|10|5000000000|70000|1234|321",
            std::to_string(stringHash("Кадры")) + "|5|20|5000000000|70000|1234|321",
            std::to_string(stringHash("Байты")) + "|5|30|5000000000|70000|1234|321"}},
          {"SELECT Type, PerfStatsID, CPULoad, MessTextID FROM Messages ORDER BY rowid",
           {"6|1|123|NULL", "6|2|123|NULL", "6|3|123|NULL"}}}},
        {"a description",
         [&](CLogMessageStore& f) { put(f, test::textMessage(LogMesDescription, t, "Камера 1")); },
         {{"SELECT count(*) FROM Messages", {"0"}},
          {"SELECT typeof(Description), hex(Description) FROM LogFiles",
           {"blob|" + test::hexOf("Камера 1") + "00"}}}},
        {"markers 10 and 11 as type 3 without a zero",
         [&](CLogMessageStore& f) {
             put(f, test::markerMessage(LogMesLostMarker, t));
             put(f, test::markerMessage(LogMesCutMarker, t + 1));
         },
         {{"SELECT Type, MessTextID, hex(MessArgList) FROM Messages ORDER BY DateTime",
           {"3|" + std::to_string(logdb::textId(logdb::lostMessagesMarkerText())) + "|",
            "3|" + std::to_string(logdb::textId(logdb::cutMessageMarkerText())) + "|"}},
          {"SELECT hex(Message), ArgCount FROM MessTexts ORDER BY length(Message)",
           {test::hexOf(logdb::lostMessagesMarkerText()) + "|0",
            test::hexOf(logdb::cutMessageMarkerText()) + "|0"}}}},
        {"a separator with an empty text",
         [&](CLogMessageStore& f) { put(f, test::markerMessage(LogMesSeparator, t)); },
         {{"SELECT Type, MessTextID FROM Messages", {"8|0"}},
          {"SELECT ID, length(Message) FROM MessTexts", {"0|0"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        _databases.setLogsFolder(dir.path() / "Logs");
        CLogMessageStore logFile(camera());
        c.write(logFile);
        commit();
        test::LogDBReader db(dir.path() / "Logs" / "2017-Jun-01" / "Camera.ldb");
        ASSERT_TRUE(db.ok()) << db.error();
        EXPECT_EQ(db.rows("SELECT ID, Name, typeof(Name), DateTime, ModuleName, ModuleVersion "
                          "FROM LogFiles"),
                  Rows{logFileId + "|Main|text|" + std::to_string(t) + "|Camera|2.0.6.1"});
        for (const auto& [sql, rows] : c.expected)
            EXPECT_EQ(db.rows(sql), rows) << sql;
    }
}

TEST_F(LogDBStore, FirstMessageCreatesTheDayFolderAndFile) {
    CLogMessageStore logFile(camera());
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017 + 1, "Старт")),
              Outcome::Stored);
    EXPECT_TRUE(std::filesystem::is_regular_file(file("2017-Jun-01")));
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.count("LogFiles"), 1);
    EXPECT_EQ(db.count("MessTexts"), 1);
    EXPECT_EQ(db.count("Messages"), 1);
    EXPECT_EQ(db.one("PRAGMA journal_mode;"), "wal");
}

// The day is the whole local date: midnight and a month apart both change files.
TEST_F(LogDBStore, EachDateHasItsOwnFile) {
    struct Case {
        std::int64_t first, second;
        const char* firstDay;
        const char* secondDay;
    };
    const std::int64_t jan5th2000 = 10961 * MsPerDay;
    const Case cases[] = {
        {June1st2017 - 1, June1st2017, "2017-May-31", "2017-Jun-01"},
        {jan5th2000 + 3600000, jan5th2000 + 31 * MsPerDay, "2000-Jan-05", "2000-Feb-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondDay);
        CLogMessageStore logFile(camera());
        EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, c.first, "один")), Outcome::Stored);
        EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, c.second, "два")), Outcome::Stored);
        commit();
        test::LogDBReader first(file(c.firstDay));
        test::LogDBReader second(file(c.secondDay));
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_EQ(first.rows("SELECT DateTime FROM Messages"), Rows{std::to_string(c.first)});
        EXPECT_EQ(second.rows("SELECT DateTime FROM Messages"), Rows{std::to_string(c.second)});
        // The log file's row is made again in the new file.
        EXPECT_EQ(second.rows("SELECT Name, DateTime FROM LogFiles"),
                  Rows{"Main|" + std::to_string(c.second)});
    }
}

TEST_F(LogDBStore, LogFilesOfOneModuleShareTheDayFile) {
    CLogMessageStore main(camera("Main"));
    CLogMessageStore grabber(camera("Grabber"));
    CLogMessageStore other({"Main", "Switcher", "1.0"});
    put(main, test::textMessage(LogMesInfo, June1st2017 + 1, "a"));
    put(grabber, test::textMessage(LogMesInfo, June1st2017 + 2, "a"));
    put(other, test::textMessage(LogMesInfo, June1st2017 + 3, "b"));
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.rows("SELECT Name, ModuleName FROM LogFiles ORDER BY DateTime"),
              (Rows{"Main|Camera", "Grabber|Camera"}));
    EXPECT_EQ(db.rows("SELECT LogFileID FROM Messages ORDER BY DateTime"),
              (Rows{std::to_string(stringHash("Main")), std::to_string(stringHash("Grabber"))}));
    test::LogDBReader switcher(file("2017-Jun-01", "Switcher"));
    EXPECT_EQ(switcher.count("Messages"), 1);
}

TEST_F(LogDBStore, IdsAreSignedHashesAndZeroIsAnId) {
    // "fmswfy%{" hashes to 0; "abc" has its top bit set.
    ASSERT_EQ(stringHash("fmswfy%{"), 0);
    ASSERT_LT(stringHash("abc"), 0);
    CLogMessageStore negative(camera("abc"));
    CLogMessageStore zero(camera("fmswfy%{"));
    EXPECT_EQ(put(negative, test::textMessage(LogMesInfo, June1st2017, "x")), Outcome::Stored);
    EXPECT_EQ(put(negative, test::textMessage(LogMesInfo, June1st2017 + 1, "y")), Outcome::Stored);
    EXPECT_EQ(put(zero, test::textMessage(LogMesInfo, June1st2017 + 2, "z")), Outcome::Stored);
    EXPECT_EQ(put(zero, test::perfMessage(June1st2017 + 3, "fmswfy%{", 1, 1)), Outcome::Stored);
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.rows("SELECT ID, Name FROM LogFiles ORDER BY ID"),
              (Rows{"-1325323604|abc", "0|fmswfy%{"}));
    EXPECT_EQ(db.rows("SELECT LogFileID FROM Messages ORDER BY DateTime"),
              (Rows{"-1325323604", "-1325323604", "0", "0"}));
    EXPECT_EQ(db.rows("SELECT ID FROM PerfCounters"), Rows{"0"});
    EXPECT_EQ(db.rows("SELECT CounterID FROM PerfStats"), Rows{"0"});
}

// "lctkzlutyy" and "bxkkcgjszt" share their hash: the later text gets the next free id and
// each message still shows its own text.
TEST_F(LogDBStore, ACollidingTextGetsTheNextFreeId) {
    const std::int32_t id = stringHash("lctkzlutyy");
    ASSERT_EQ(id, stringHash("bxkkcgjszt"));
    CLogMessageStore logFile(camera());
    put(logFile, test::textMessage(LogMesInfo, June1st2017 + 1, "lctkzlutyy"));
    put(logFile, test::textMessage(LogMesInfo, June1st2017 + 2, "bxkkcgjszt"));
    put(logFile, test::textMessage(LogMesInfo, June1st2017 + 3, "lctkzlutyy"));
    commit();
    // A later writer (nothing remembered) finds both stored texts by their bytes.
    put(logFile, test::textMessage(LogMesInfo, June1st2017 + 4, "bxkkcgjszt"));
    put(logFile, test::textMessage(LogMesInfo, June1st2017 + 5, "lctkzlutyy"));
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.rows("SELECT ID FROM MessTexts ORDER BY ID"),
              (Rows{std::to_string(id), std::to_string(id + 1)}));
    EXPECT_EQ(
        db.rows("SELECT t.Message FROM Messages m JOIN MessTexts t ON t.ID = m.MessTextID "
                "ORDER BY m.DateTime"),
        (Rows{"x'6C63746B7A6C7574797900'", "x'62786B6B63676A737A7400'", "x'6C63746B7A6C7574797900'",
              "x'62786B6B63676A737A7400'", "x'6C63746B7A6C7574797900'"}));
}

// A message that cannot be stored is skipped with a line in the error log; the messages
// around it stay.
TEST_F(LogDBStore, RefusedMessagesAreSkippedAndTheWriterGoesOn) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<StLogMessage>()> make;
        const char* errorLine;
    };
    const Case cases[] = {
        {"size 0",
         [] {
             auto m = test::textMessage(LogMesInfo, June1st2017, "x");
             m->props.size = 0;
             return m;
         },
         "Ошибка: Размер лог-сообщения не указан (тип 1)."},
        {"type 12", [] { return test::textMessage(LogMesDataChunk, June1st2017, "x"); },
         "Ошибка: Тип лог-сообщения не поддерживается (тип 12)."},
        {"type 0", [] { return test::textMessage(0, June1st2017, "x"); },
         "Ошибка: Тип лог-сообщения не поддерживается (тип 0)."},
        {"type 13", [] { return test::textMessage(13, June1st2017, "x"); },
         "Ошибка: Тип лог-сообщения не поддерживается (тип 13)."},
        {"size beyond the text area",
         [] {
             auto m = test::textMessage(LogMesInfo, June1st2017, "x");
             m->props.size = 5000;
             return m;
         },
         "Ошибка: Размер лог-сообщения больше 4096 байт (тип 1)."},
        {"a time with no day", [] { return test::textMessage(LogMesInfo, INT64_MAX, "x"); },
         "Ошибка: Время лог-сообщения вне допустимого диапазона (9223372036854775807)"},
    };
    CLogMessageStore logFile(camera());
    std::int64_t t = June1st2017 + 1000;
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, t++, "до")), Outcome::Stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put(logFile, c.make()), Outcome::Skipped);
        EXPECT_NE(errorLog().find(platform::utf8ToCp1251(c.errorLine).value()), std::string::npos);
        EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, t++, "после")), Outcome::Stored);
    }
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.count("Messages"), 1 + static_cast<std::int64_t>(std::size(cases)));
}

TEST_F(LogDBStore, DumpsBeyondTheLimitAreRefusedWhole) {
    const auto bytes = test::patternBytes(4096);
    CLogMessageStore logFile(camera());
    const std::int64_t t = June1st2017;
    // 1048576 bytes and one more: refused at the piece that passes the limit.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(put(logFile, test::dumpPiece(t, bytes.data(), 4096, i == 0, false)),
                  Outcome::Collected);
    EXPECT_EQ(put(logFile, test::dumpPiece(t, bytes.data(), 1, false, false)), Outcome::Skipped);
    // The rest of that dump is dropped without another line.
    EXPECT_EQ(put(logFile, test::dumpPiece(t, bytes.data(), 10, false, true)), Outcome::Collected);
    EXPECT_FALSE(logFile.collectingDump());
    // The next dump is whole again.
    EXPECT_EQ(put(logFile, test::dumpPiece(t + 1, bytes.data(), 100, true, false)),
              Outcome::Collected);
    EXPECT_EQ(put(logFile, test::dumpPiece(t + 2, bytes.data(), 100, false, true)),
              Outcome::Stored);
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.rows("SELECT Size FROM Dumps"), Rows{"200"});
    const std::string log = errorLog();
    EXPECT_NE(
        log.find(platform::utf8ToCp1251("Превышен размер большого дампа бинарных данных: "
                                        "_dumpSize+logMes.props.size <= StLogMesProps::MaxDumpSize")
                     .value()),
        std::string::npos);
}

// A lost-messages marker in the middle of a dump means pieces of it are gone: the dump is
// dropped rather than stored with a hole.
TEST_F(LogDBStore, ADumpInterruptedByLostMessagesIsDropped) {
    const auto bytes = test::patternBytes(4096);
    CLogMessageStore logFile(camera());
    put(logFile, test::dumpPiece(June1st2017, bytes.data(), 4096, true, false));
    put(logFile, test::markerMessage(LogMesLostMarker, June1st2017 + 1));
    put(logFile, test::dumpPiece(June1st2017 + 2, bytes.data(), 4096, false, true));
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.count("Dumps"), 0);
    EXPECT_EQ(db.rows("SELECT Type FROM Messages"), Rows{"3"});
}

// Module names are code page 1251; the file system keeps names in UTF-8. A day whose file an
// earlier build named with the raw 1251 bytes goes on in that file.
TEST_F(LogDBStore, AModuleNamedIn1251GetsAUtf8FileNameOrItsEarlierRawFile) {
    const std::string module = platform::utf8ToCp1251("Камера").value();
    CLogMessageStore logFile({"Main", module, "1"});
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017, "x")), Outcome::Stored);
    std::filesystem::create_directories(_logs / "2017-Jun-02");
    std::ofstream(_logs / "2017-Jun-02" / (module + ".ldb"));  // an empty database
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017 + MsPerDay, "y")),
              Outcome::Stored);
    commit();
    EXPECT_TRUE(std::filesystem::is_regular_file(_logs / "2017-Jun-01" / "Камера.ldb"));
    EXPECT_FALSE(std::filesystem::exists(_logs / "2017-Jun-01" / (module + ".ldb")));
    EXPECT_FALSE(std::filesystem::exists(_logs / "2017-Jun-02" / "Камера.ldb"));
    test::LogDBReader raw(_logs / "2017-Jun-02" / (module + ".ldb"));
    EXPECT_EQ(raw.count("Messages"), 1);
    // The name inside the file stays as the producer gave it.
    test::LogDBReader db(_logs / "2017-Jun-01" / "Камера.ldb");
    EXPECT_EQ(db.rows("SELECT hex(ModuleName) FROM LogFiles"), Rows{test::hexOf(module)});
}

TEST_F(LogDBStore, ModuleNamesThatLeaveTheDayFolderAreRefused) {
    for (const char* name : {"../Camera", "a/b", "..", "."}) {
        CLogMessageStore logFile({"Main", name, "1"});
        EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017, "x")), Outcome::Skipped)
            << name;
    }
    // Nothing was made, not even the Logs folder (so the error lines had nowhere to go).
    EXPECT_TRUE(std::filesystem::is_empty(_dir.path()));
}

// A database error rolls the transaction back and closes the file. The next message waits
// for the reopen window to pass (wall time), opens the file again and is stored; the message
// that the error cost is counted in the error log and in its log file's losses.
TEST_F(LogDBStore, ADatabaseErrorRollsBackAndTheNextMessageWaitsForTheReopen) {
    CLogMessageStore logFile(camera());
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017 + 1, "первое")),
              Outcome::Stored);
    // Committed by the commit thread; the writer keeps the file open.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::LogDBReader reader(file("2017-Jun-01"));
            return reader.ok() && reader.one("SELECT count(*) FROM Messages") == "1";
        },
        20000));
    {
        // Another program breaks the file under the writer.
        logdb::SqliteConnection other =
            logdb::openSqlite(file("2017-Jun-01").string(), SQLITE_OPEN_READWRITE);
        ASSERT_EQ(logdb::execSqlite(other.get(), "DROP TABLE Messages;"), SQLITE_OK);
    }
    const auto beforeFailure = std::chrono::steady_clock::now();
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017 + 2, "второе")),
              Outcome::DatabaseFailed);
    EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, June1st2017 + 3, "третье")),
              Outcome::Stored);
    EXPECT_GE(
        std::chrono::steady_clock::now() - beforeFailure,
        std::chrono::milliseconds(static_cast<int>(CLogDatabases::ReopenAfterSeconds * 1000)));
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    // The schema script made the table again.
    EXPECT_EQ(db.rows("SELECT DateTime FROM Messages"), Rows{std::to_string(June1st2017 + 3)});
    EXPECT_EQ(logFile.losses()->count.load(), 1);
    const std::string log = errorLog();
    EXPECT_NE(log.find(platform::utf8ToCp1251("Ошибка выполнения подготовленного SQL-запроса: "
                                              "no such table")
                           .value()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(platform::utf8ToCp1251(
                           "Лог-сообщения не записаны, пока БД была недоступна: 1 (Camera)")
                           .value()),
              std::string::npos)
        << log;
}

// A database that stays unavailable longer than a message may wait costs messages: the one
// that waited and every later one until the database opens again, each counted.
TEST_F(LogDBStore, ADatabaseThatStaysUnavailableDropsAndCountsMessages) {
    _databases.setDatabaseWait(std::chrono::milliseconds(200));
    CLogMessageStore logFile(camera());
    // A file where the day folder should be: the database cannot be made.
    std::filesystem::create_directories(_logs);
    std::ofstream(_logs / "logs.cfg") << "MaxDaysToKeep: 14\nDBVersion: 150210\n";
    std::ofstream(_logs / "2017-Jun-01") << "not a folder";
    std::int64_t t = June1st2017;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(put(logFile, test::textMessage(LogMesInfo, t++, "x")), Outcome::Dropped);
    EXPECT_EQ(logFile.losses()->count.load(), 3);
    std::filesystem::remove(_logs / "2017-Jun-01");
    // Tried again once the reopen window has passed: stored, and the loss is counted.
    ASSERT_TRUE(test::waitUntil(
        [&] { return put(logFile, test::textMessage(LogMesInfo, t++, "y")) == Outcome::Stored; },
        20000));
    const std::int64_t dropped = logFile.losses()->count.load();
    commit();
    test::LogDBReader db(file("2017-Jun-01"));
    EXPECT_EQ(db.count("Messages"), 1);
    EXPECT_EQ(dropped + 1, t - June1st2017);
    EXPECT_NE(errorLog().find(
                  platform::utf8ToCp1251("Лог-сообщения не записаны, пока БД была недоступна: " +
                                         std::to_string(dropped) + " (Camera)")
                      .value()),
              std::string::npos)
        << errorLog();
}

// A commit that the database refuses leaves the writer knowing the truth: the transaction is
// rolled back and a new one can begin (the database would refuse a second BEGIN).
TEST_F(LogDBStore, ARefusedCommitEndsTheTransaction) {
    std::filesystem::create_directories(_logs);
    const CLogDBErrorLog errors(_logs / "LogDBErrors.txt");
    CLogDatabase db(errors);
    ASSERT_TRUE(db.open((_logs / "Camera.ldb").string()));
    // A deferred constraint that only COMMIT checks.
    ASSERT_TRUE(
        db.execute("PRAGMA foreign_keys=ON; CREATE TABLE p(id INTEGER PRIMARY KEY); "
                   "CREATE TABLE c(pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.execute("INSERT INTO c VALUES (5);"));
    EXPECT_FALSE(db.commitTransaction());
    EXPECT_FALSE(db.inTransaction());
    EXPECT_NE(::sqlite3_get_autocommit(db.connection()), 0);
    EXPECT_TRUE(db.beginTransaction());
    EXPECT_TRUE(db.commitTransaction());
    EXPECT_NE(errorLog().find("\"COMMIT TRANSACTION;\": FOREIGN KEY constraint failed"),
              std::string::npos)
        << errorLog();
}

// Two programs making one new file at once: while the file is not yet in WAL mode, a
// connection that holds a read lock and needs the write lock another connection holds is
// told "busy" at once, without waiting. The other program lets go a moment later; the open
// still succeeds.
TEST_F(LogDBStore, OpeningAFileAnotherProgramIsMakingWaitsForIt) {
    std::filesystem::create_directories(_logs);
    const std::string path = (_logs / "Camera.ldb").string();
    logdb::SqliteConnection other =
        logdb::openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(other);
    ASSERT_EQ(logdb::execSqlite(other.get(), "CREATE TABLE Making(x); BEGIN IMMEDIATE;"),
              SQLITE_OK);
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        logdb::execSqlite(other.get(), "COMMIT;");
    });
    const CLogDBErrorLog errors(_logs / "LogDBErrors.txt");
    CLogDatabase db(errors);
    const bool opened = db.open(path);
    letGo.join();
    EXPECT_TRUE(opened) << errorLog();
    EXPECT_EQ(errorLog(), "");
}

TEST(LogDBErrorLog, LineLayout) {
    const std::int64_t at = (9 * 3600 + 5 * 60 + 3) * 1000000LL;
    struct Case {
        std::int64_t microseconds;
        const char* text;
        const char* detail;
        std::string line;
    };
    const Case cases[] = {
        {at, "Ошибка", "БД сейчас занята",
         "09:05:03 " + platform::utf8ToCp1251("Ошибка: БД сейчас занята").value() + "\n"},
        {at + 250113, "Text", "detail", "09:05:03.250113 Text: detail\n"},
        {at + 1, "100% done", "%1 %s", "09:05:03.000001 100% done: %1 %s\n"},
        // A day's worth of microseconds wraps to the time of day; 1251 bytes stay as they are.
        {17318LL * 86400000000LL + 23 * 3600000000LL, "\xCA\xE0\xEC", "",
         "23:00:00 \xCA\xE0\xEC: \n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLogDBErrorLog::formatLine(c.microseconds, c.text, c.detail), c.line);
}

TEST_F(LogDBStore, ErrorLinesAreAppended) {
    std::filesystem::create_directories(_logs);
    const CLogDBErrorLog log(_logs / "LogDBErrors.txt");
    log.write("first", "a");
    log.write("second", "b");
    const std::string text = errorLog();
    ASSERT_NE(text.find(" second: b\n"), std::string::npos);
    EXPECT_LT(text.find(" first: a\n"), text.find(" second: b\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace vesk
