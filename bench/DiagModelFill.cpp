// Filling the log viewer's message model with one log file's messages of a 7-day period,
// 1,000,000 messages, against the limit: the same reads on the same files through the LogDB
// reader (devlib/logdb/LogDBReader.h), which runs the model's SELECT statements and decodes
// each row's columns as its message type needs them, keeping nothing. A second reference is the
// machine's own cost of writing as much memory as the model keeps, fresh from the system: what
// storing the rows cannot avoid.
//
// The files are written first with plain SQL in the LogDB layout (texts with arguments,
// warnings and errors, counter reports, dumps, and a second log file whose messages the
// statements pass over). The two sides then run in turns; times are given per round with
// the median and the spread, the ratio is the median of the rounds' own ratios. The model
// is timed twice per round: a fresh model's first fill, which writes memory the process
// never touched, and the same model filled again, as a module tab reloads its model.
// Memory is the rise of the process's peak resident size during the first fill, per
// 1,000,000 rows.
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/SqliteHandles.h"
#include "diag/Cp1251.h"
#include "diag/LogsFolderScan.h"
#include "diag/MemoryBlock.h"
#include "diag/QLogMessModel.h"

#include <QCoreApplication>
#include <QDir>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr int Days = 7;
constexpr int Rounds = 7;
constexpr std::int64_t FirstDayMs = 1496275200000;  // 2017-06-01 00:00 wall clock
constexpr std::int64_t DayMs = 86400000;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

void exec(sqlite3* db, std::string_view sql) {
    std::string error;
    check(logdb::execSqlite(db, sql, &error) == SQLITE_OK, error.c_str());
}

logdb::SqliteStatement prepare(sqlite3* db, std::string_view sql) {
    logdb::SqliteStatement st = logdb::prepareSqlite(db, sql);
    check(st != nullptr, "prepare");
    return st;
}

void step(sqlite3_stmt* st) {
    check(::sqlite3_step(st) == SQLITE_DONE, "step");
    ::sqlite3_reset(st);
}

std::string cp1251(const char* utf8) {
    return diag::toCp1251(QString::fromUtf8(utf8)).toStdString();
}

// The texts a module of the installation writes, in code page 1251.
const std::vector<std::string>& texts() {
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
        const std::int64_t time =
            FirstDayMs + day * DayMs + std::int64_t(i) * (DayMs - 1000) / total;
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
        if (j % 4 == 3)
            write(otherId, i++);
    }
    exec(db.get(), "COMMIT;");
}

std::string dayFolder(int day) {
    return logdb::dayFolderName(*logdb::logDayOf(FirstDayMs + day * DayMs));
}

struct Side {
    double seconds = 0;
    std::size_t rows = 0;
};

// The limit: the model's reads through the LogDB reader, which fetches each row's columns
// as its message type needs them; nothing kept.
Side readerPass(const std::string& logs, std::int64_t from, std::int64_t to) {
    const auto start = Clock::now();
    Side side;
    std::uint64_t sum = 0;
    for (int day = 0; day < Days; ++day) {
        logdb::CLogDBReader reader(logs + "/" + dayFolder(day) + "/Bench.ldb",
                                   diag::CViewerContext::DefaultBusyTimeoutMs);
        check(reader.isOpen(), reader.openError().c_str());
        const logdb::ReadEnd end = reader.readMessages(
            logdb::textId("Main"), from, to, logdb::MessageColumns::Full,
            [&](const logdb::MessageRow& row) {
                ++side.rows;
                const StLogMesProps& r = row.record;
                sum += r.type + r.dateTime + r.cpuLoad + r.argCount + r.period + r.callCount +
                       r.dataCount + r.timeCount + row.text.size() + row.args.size() +
                       row.counterName.size();
            });
        check(end.ok(), end.error.c_str());
    }
    side.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    asm volatile("" : : "g"(&sum) : "memory");
    return side;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

bool resetPeak() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

struct ModelSide : Side {
    double refillSeconds = 0;
    double peakMb = -1;
    double ownMb = 0;
};

// A fresh model's first fill, then the same model filled again (as a tab reloads its model
// for every period and log file the user picks).
ModelSide modelFill(diag::CViewerContext& context, std::int64_t from, std::int64_t to) {
    ::malloc_trim(0);
    const long before = statusKb("VmRSS:");
    const bool peakReset = resetPeak();
    ModelSide side;
    {
        diag::QLogMessModel model("Bench", context);
        model.loadLogFilesList();
        auto start = Clock::now();
        model.loadLogMessages("Main", from, to);
        side.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        side.rows = model.rows().size();
        side.ownMb = model.rows().memoryBytes() / 1048576.0;
        if (peakReset)
            side.peakMb = (statusKb("VmHWM:") - before) / 1024.0;
        start = Clock::now();
        model.loadLogMessages("Main", from, to);
        side.refillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        check(model.rows().size() == side.rows, "the refill reads the same rows");
    }
    return side;
}

// Writing `bytes` of memory fresh from the system, in blocks as the model takes them.
double freshMemoryWrite(std::size_t bytes) {
    ::malloc_trim(0);
    const auto start = Clock::now();
    {
        std::vector<diag::CMemoryBlock> blocks;
        constexpr std::size_t Block = 4 << 20;
        for (std::size_t done = 0; done < bytes; done += Block) {
            blocks.emplace_back(Block);
            std::memset(blocks.back().data(), 0x5A, Block);
        }
        asm volatile("" : : "g"(blocks.data()) : "memory");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void summary(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("%-36s median %7.3f %s   min %7.3f   max %7.3f\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (messages < Days) {
        std::fprintf(stderr, "usage: %s [messages of the log file read, at least %d]\n", argv[0],
                     Days);
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::string root = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    check(::mkdtemp(root.data()) != nullptr, "temporary folder");
    const std::string logs = root + "/Logs";

    std::printf("Writing %d messages of the log file read (and %d of another) over %d days...\n",
                messages, messages / 4, Days);
    const auto writeStart = Clock::now();
    for (int day = 0; day < Days; ++day) {
        const std::string folder = logs + "/" + dayFolder(day);
        std::filesystem::create_directories(folder);
        const int share = messages / Days + (day < messages % Days ? 1 : 0);
        writeDay(folder + "/Bench.ldb", day, share);
    }
    std::printf("written in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - writeStart).count());

    diag::CViewerContext context;
    context.programDir = QString::fromStdString(root);
    context.maxDaysToShow = [] { return Days; };
    check(diag::scanLogsFolder(context) == diag::ScanResult::Ok, "scan");
    const std::int64_t from = FirstDayMs / 1000;
    const std::int64_t to = (FirstDayMs + Days * DayMs) / 1000 - 1;

    std::printf("%5s %10s %10s %7s %10s %7s %9s %9s\n", "round", "reader s", "fill s", "ratio",
                "refill s", "ratio", "rows", "peak MB");
    std::vector<double> readerTimes, fillTimes, refillTimes, fillRatios, refillRatios, peaks;
    std::vector<double> freshTimes, boundRatios;
    ModelSide last;
    for (int round = 1; round <= Rounds; ++round) {
        // Alternate which side goes first, so neither always finds the caches as the other
        // left them.
        // The limit runs twice, timed the second time: its first pass may find the memory
        // for SQLite's page caches fresh from the system.
        Side reader;
        ModelSide model;
        if (round % 2) {
            readerPass(logs, from, to);
            reader = readerPass(logs, from, to);
            model = modelFill(context, from, to);
        } else {
            model = modelFill(context, from, to);
            readerPass(logs, from, to);
            reader = readerPass(logs, from, to);
        }
        check(reader.rows == model.rows, "both sides read the same rows");
        const double fresh = freshMemoryWrite(static_cast<std::size_t>(model.ownMb * 1048576));
        freshTimes.push_back(fresh);
        boundRatios.push_back(model.seconds / (reader.seconds + fresh));
        std::printf("%5d %10.3f %10.3f %7.2f %10.3f %7.2f %9zu %9.1f\n", round, reader.seconds,
                    model.seconds, model.seconds / reader.seconds, model.refillSeconds,
                    model.refillSeconds / reader.seconds, model.rows, model.peakMb);
        readerTimes.push_back(reader.seconds);
        fillTimes.push_back(model.seconds);
        refillTimes.push_back(model.refillSeconds);
        fillRatios.push_back(model.seconds / reader.seconds);
        refillRatios.push_back(model.refillSeconds / reader.seconds);
        if (model.peakMb >= 0)
            peaks.push_back(model.peakMb * 1e6 / model.rows);
        last = model;
    }
    summary("LogDB reader (limit)", readerTimes, "s");
    summary("first fill", fillTimes, "s");
    summary("refill", refillTimes, "s");
    summary("fresh memory write", freshTimes, "s");
    summary("first fill / limit", fillRatios, "x");
    summary("first fill / (limit + fresh write)", boundRatios, "x");
    summary("refill / limit", refillRatios, "x");
    if (!peaks.empty())
        summary("peak rise per 1M rows", peaks, "MB");
    std::printf("model's own row storage: %.1f MB for %zu rows (%.1f MB per 1M rows)\n", last.ownMb,
                last.rows, last.ownMb * 1e6 / last.rows);
    std::printf("goal: model fill at most 1.5 x the limit\n");

    std::filesystem::remove_all(root);
    return 0;
}
