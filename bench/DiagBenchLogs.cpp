/*
 * Builds the on-disk log databases that benchmarks read, and holds the small helpers that such
 * benchmarks share for temporary folders, load and result lines. writeBenchLogs splits the wanted
 * messages over the days, and writeDay fills one SQLite file per day through prepared statements
 * inside a single transaction. The content depends only on the day and the message index, so equal
 * arguments give equal rows. Any failed step goes through check, which ends the process, so no
 * caller has to handle an error.
 */
#include "bench/DiagBenchLogs.h"

#include "devlib/core/LogMesArg.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"
#include "diag/rules/Cp1251.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::bench {

namespace {

void exec(sqlite3* db, std::string_view sql) {
    std::string error;
    check(logdb::execSqlite(db, sql, &error) == SQLITE_OK, error.c_str());
}

logdb::SqliteStatement prepare(sqlite3* db, std::string_view sql) {
    logdb::SqliteStatement st = logdb::prepareSqlite(db, sql);
    check(st != nullptr, "prepare");
    return st;
}

// Resets the statement after it runs, so the caller can bind the next row and run it again. A
// reset keeps the old bindings, so each caller binds every parameter anew for each row.
void step(sqlite3_stmt* st) {
    check(::sqlite3_step(st) == SQLITE_DONE, "step");
    ::sqlite3_reset(st);
}

std::string cp1251(const char* utf8) {
    return diag::toCp1251(QString::fromUtf8(utf8)).toStdString();
}

// The texts a module of the installation writes, in code page 1251.
const std::vector<std::string>& texts() {
    // Converted once and kept for the life of the process. writeDay binds pointers into these
    // strings with SQLITE_STATIC, which makes no copy, so the list must not change or go away
    // while a statement holds them.
    static const std::vector<std::string> all = [] {
        const char* utf8[] = {
            "Кадр %1 камеры \"%2\" принят и передан в архив",
            "Запуск обработки канала %1 (%2)",
            "Подключение к устройству %1 по адресу %2 выполнено",
            "Превышено время ожидания ответа устройства %1: %2 мс",
            "Ошибка чтения из порта %1: %2",
            "Сохранение конфигурации модуля %1 в файл %2 завершено",
            "Очередь кадров канала %1 заполнена на %2%",
            "Детектор движения канала %1: зона %2",
        };
        std::vector<std::string> list;
        for (const char* t : utf8)
            list.push_back(cp1251(t));
        return list;
    }();
    return all;
}

// One day's database: Main (the log file read) and Other (passed over), in time order.
void writeDay(const std::string& path, int day, int mainMessages) {
    std::string error;
    logdb::SqliteConnection db =
        logdb::openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    check(db != nullptr, error.c_str());
    exec(db.get(), logdb::SchemaScript);
    // One transaction spans all the inserts below. Without it SQLite would commit each row on its
    // own, which is far slower, and a failure halfway would leave part of a day committed.
    exec(db.get(), "BEGIN;");
    const std::int32_t mainId = logdb::textId("Main");
    const std::int32_t otherId = logdb::textId("Other");
    exec(db.get(), "INSERT INTO LogFiles VALUES (" + std::to_string(mainId) +
                       ", 'Main', 'Archive writer', 0, 'Bench', '1.0');");
    exec(db.get(), "INSERT INTO LogFiles VALUES (" + std::to_string(otherId) +
                       ", 'Other', '', 0, 'Bench', '1.0');");
    auto text = prepare(db.get(), logdb::statementText(logdb::Statement::InsertText));
    auto message = prepare(db.get(), logdb::statementText(logdb::Statement::InsertTextMessage));
    auto perfMessage = prepare(db.get(), logdb::statementText(logdb::Statement::InsertPerfMessage));
    auto stats = prepare(db.get(), logdb::statementText(logdb::Statement::InsertPerfStats));
    auto dump = prepare(db.get(), logdb::statementText(logdb::Statement::InsertDump));
    auto dumpMessage = prepare(db.get(), logdb::statementText(logdb::Statement::InsertDumpMessage));

    // Filled in the order of texts(), so an index here picks the matching text. Each blob is bound
    // with size() + 1 bytes and so includes the terminating zero.
    std::vector<std::int32_t> textIds;
    for (const std::string& t : texts()) {
        const std::int32_t id = logdb::textId(t);
        textIds.push_back(id);
        ::sqlite3_bind_int(text.get(), 1, id);
        ::sqlite3_bind_blob(text.get(), 2, t.c_str(), static_cast<int>(t.size() + 1),
                            SQLITE_STATIC);
        ::sqlite3_bind_int(text.get(), 3, 2);
        step(text.get());
    }
    const char* counters[] = {"Frames", "Bytes", "Disk time"};
    for (int c = 0; c < 3; ++c)
        exec(db.get(), "INSERT INTO PerfCounters VALUES (" +
                           std::to_string(logdb::textId(counters[c])) + ", '" + counters[c] +
                           "', " + std::to_string(0x336699 + c * 0x202020) + ");");
    const std::string camera = cp1251("Камера въезда");
    const std::vector<std::uint8_t> dumpBytes(3000, 0x5A);

    // Message i of the day, spread evenly over it.
    const int total = mainMessages + mainMessages / 4;
    const auto write = [&](std::int32_t logFile, int i) {
        // The index is widened to 64 bits before it is multiplied, and the division comes last to
        // keep precision. With 1000 messages of Main total is 1250, so the last index, 1249, still
        // falls before the day's final second. With no messages total is 0, but then write is
        // never called and nothing divides by it.
        const std::int64_t time =
            FirstDayMs + day * DayMs + std::int64_t(i) * (DayMs - 1000) / total;
        // Picks the row type by index: 4 of every 40 are performance messages, and index 5 and
        // every 997th after it carry a dump. The performance test comes first and wins when both
        // match: 7981 is 5 + 8 * 997, but 7981 % 40 is 21, so it gets no dump.
        const int kind = i % 40;
        if (kind == 1 || kind == 11 || kind == 21 || kind == 31) {
            const int c = (i / 40) % 3;
            ::sqlite3_bind_int(stats.get(), 1, logdb::textId(counters[c]));
            ::sqlite3_bind_int(stats.get(), 2, 5);
            ::sqlite3_bind_int(stats.get(), 3, 100 + i % 50);
            ::sqlite3_bind_int64(stats.get(), 4, c == 1 ? 5000000 + i : 0);
            ::sqlite3_bind_int(stats.get(), 5, c == 1 ? 65536 : 0);
            ::sqlite3_bind_int(stats.get(), 6, c == 2 ? 1200 : 0);
            ::sqlite3_bind_int(stats.get(), 7, c == 2 ? 40 : 0);
            // The stats row has to go in first, because the message refers to it by
            // sqlite3_last_insert_rowid, which any other insert in between would change. The dump
            // branch relies on the same order. For example, i = 41 gives c = 1, the "Bytes"
            // counter, with 5000041 and 65536 in its columns.
            step(stats.get());
            ::sqlite3_bind_int(perfMessage.get(), 1, logFile);
            ::sqlite3_bind_int(perfMessage.get(), 2, 6);
            ::sqlite3_bind_int64(perfMessage.get(), 3, time);
            ::sqlite3_bind_int64(perfMessage.get(), 4, ::sqlite3_last_insert_rowid(db.get()));
            ::sqlite3_bind_int(perfMessage.get(), 5, 100 + i % 300);
            step(perfMessage.get());
        } else if (i % 997 == 5) {
            ::sqlite3_bind_int(dump.get(), 1, 1);
            ::sqlite3_bind_int(dump.get(), 2, static_cast<int>(dumpBytes.size()));
            ::sqlite3_bind_blob(dump.get(), 3, dumpBytes.data(), static_cast<int>(dumpBytes.size()),
                                SQLITE_STATIC);
            step(dump.get());
            ::sqlite3_bind_int(dumpMessage.get(), 1, logFile);
            ::sqlite3_bind_int(dumpMessage.get(), 2, 7);
            ::sqlite3_bind_int64(dumpMessage.get(), 3, time);
            ::sqlite3_bind_int64(dumpMessage.get(), 4, ::sqlite3_last_insert_rowid(db.get()));
            step(dumpMessage.get());
        } else {
            // Both arguments are packed back to back, the second starting where the first ended,
            // and n becomes the length of the blob. The buffer is local to this call while the
            // binding outlives it, hence SQLITE_TRANSIENT, which makes SQLite take a copy.
            std::uint8_t args[64];
            std::size_t n = CLogMesArg(i).serialize(args);
            n += CLogMesArg(camera).serialize(std::span(args).subspan(n));
            const int type = kind == 3 ? 3 : kind == 7 ? 4 : kind % 2 ? 1 : 5;
            ::sqlite3_bind_int(message.get(), 1, logFile);
            ::sqlite3_bind_int(message.get(), 2, type);
            ::sqlite3_bind_int64(message.get(), 3, time);
            ::sqlite3_bind_int(message.get(), 4, i % 1000);
            ::sqlite3_bind_int(message.get(), 5, textIds[i % textIds.size()]);
            ::sqlite3_bind_blob(message.get(), 6, args, static_cast<int>(n), SQLITE_TRANSIENT);
            step(message.get());
        }
    };
    // After every fourth message of Main one of Other.
    for (int j = 0, i = 0; j < mainMessages; ++j) {
        write(mainId, i++);
        // Both logs draw on the same i, so their times interleave in order. Other gets indexes 4,
        // 9, 14 and so on, while performance messages fall on indexes such as 1, 11 and 21, so
        // they all land in Main.
        if (j % 4 == 3)
            write(otherId, i++);
    }
    exec(db.get(), "COMMIT;");
}

}  // namespace

// Unlike assert it also works in builds with NDEBUG. std::exit does not unwind the stack, so
// destructors of the callers' locals do not run.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

std::string dayFolder(int day) {
    return logdb::dayFolderName(*logdb::logDayOf(FirstDayMs + day * DayMs));
}

void writeBenchLogs(const std::string& root, int days, int messages) {
    const std::string logs = root + "/Logs";
    for (int day = 0; day < days; ++day) {
        const std::string folder = logs + "/" + dayFolder(day);
        std::filesystem::create_directories(folder);
        // The first messages % days days take one extra, so the shares add up exactly: 10 messages
        // over 3 days give 4, 3 and 3. The count covers Main only; writeDay adds a quarter as many
        // for Other.
        const int share = messages / days + (day < messages % days ? 1 : 0);
        writeDay(folder + "/Bench.ldb", day, share);
    }
}

void printLoad(const char* when) {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
}

// mkdtemp replaces the trailing X characters in place, so root holds the real name afterwards. The
// folder is not deleted here.
std::string makeBenchFolder() {
    std::string root = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    check(::mkdtemp(root.data()) != nullptr, "temporary folder");
    return root;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 1, 2, 3, 4 gives 2.5. There must be at least one value, and printSummary needs the same.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printSummary(const char* what, const std::vector<double>& values, const char* unit) {
    std::printf("%-40s median %8.3f %s   min %8.3f   max %8.3f\n", what, median(values), unit,
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace vesk::bench
