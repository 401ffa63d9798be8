// Messages per second into one LogDB day file: the writer against a plain SQLite loop.
//
// The stream: typical text messages, 60 bytes of text (code page 1251) with two arguments (a
// frame number and a camera name), 5 texts per log file, spread round-robin over 20 log files
// of one module. Measured in the same run, in turns, each round in a fresh Logs folder:
//   - CLogFileWriter: one thread writes through the 20 writers (in waves of 500 messages per
//     log file, so that no pipe overflows); the round ends when every message is stored and
//     committed (flush). The file and the log files' rows exist before the clock starts.
//   - the limit: one connection on the same schema runs the same two INSERT statements per
//     message ("INSERT OR IGNORE INTO MessTexts" and "INSERT INTO Messages", prepared once) in
//     one transaction, ending with its COMMIT;
//   - the lower limit: as the limit, but each text is inserted once (the rows the writer
//     leaves, with the least SQL).
// Rates are the median of the rounds with the spread (lowest..highest); ratios are the median
// of each round's own ratio.
#include "devlib/core/LogMesArg.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogFileWriter.h"
#include "devlib/logdb/SqliteHandles.h"
#include "platform/CodePage1251.h"

#include <stdlib.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLogFiles = 20;
constexpr int kTextsPerLogFile = 5;
constexpr int kWave = 500;  // messages per log file between two waits (a pipe holds 1024)
long kMessages = 200000;    // may be set by the first argument
int kRounds = 5;            // and the second

struct Message {
    std::string text;  // 1251, 60 bytes
    int frame;
    std::string camera;
};

// The texts of one log file: 60 bytes each, with two place markers.
std::vector<std::string> textsOf(int logFile) {
    std::vector<std::string> texts;
    for (int t = 0; t < kTextsPerLogFile; ++t) {
        std::string text = vesk::platform::utf8ToCp1251("Кадр %1 камеры %2 обработан, поток " +
                                                        std::to_string(logFile * 10 + t))
                               .value();
        text.resize(60, '.');
        texts.push_back(text);
    }
    return texts;
}

const std::vector<std::vector<std::string>>& allTexts() {
    static const auto texts = [] {
        std::vector<std::vector<std::string>> all;
        for (int f = 0; f < kLogFiles; ++f)
            all.push_back(textsOf(f));
        return all;
    }();
    return texts;
}

const std::string& cameraName(long i) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int c = 1; c <= 16; ++c)
            n.push_back(vesk::platform::utf8ToCp1251("Камера " + std::to_string(c)).value());
        return n;
    }();
    return names[static_cast<std::size_t>(i) % names.size()];
}

fs::path freshFolder() {
    std::string tmpl = (fs::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return {};
    return tmpl;
}

double writerRound(const fs::path& dir) {
    vesk::CLogFileWriter::setLogsFolder(dir / "Logs");
    std::vector<std::shared_ptr<vesk::CLogFileWriter>> writers;
    for (int f = 0; f < kLogFiles; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "Log%02d", f + 1);
        writers.push_back(vesk::CLogFileWriter::create(name, true, "Bench", "1.0"));
        writers.back()->writeMessage(vesk::LogMesInfo, "start");
    }
    for (auto& w : writers)
        w->flush();

    const auto& texts = allTexts();
    const auto start = Clock::now();
    long written = 0;
    while (written < kMessages) {
        for (int k = 0; k < kWave * kLogFiles && written < kMessages; ++k, ++written) {
            const int f = static_cast<int>(written % kLogFiles);
            const std::string& text = texts[f][(written / kLogFiles) % kTextsPerLogFile];
            writers[f]->writeMessage(vesk::LogMesInfo, text.data(), static_cast<int>(text.size()),
                                     vesk::CLogMesArg(static_cast<int>(written)),
                                     vesk::CLogMesArg(cameraName(written)));
        }
        // Sleeps rather than spins, so that the writer's worker has the processor.
        for (auto& w : writers)
            while (!w->drained())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& w : writers)
        w->flush();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writers.clear();
    return kMessages / seconds;
}

// The same rows with plain SQLite; textsOnce: each text inserted once instead of per message.
double plainRound(const fs::path& dir, bool textsOnce) {
    const fs::path file = dir / "Bench.ldb";
    auto db = vesk::logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    vesk::logdb::execSqlite(db.get(), vesk::logdb::SchemaScript);
    using vesk::logdb::Statement;
    auto insertText =
        vesk::logdb::prepareSqlite(db.get(), vesk::logdb::statementText(Statement::InsertText));
    auto insertMessage = vesk::logdb::prepareSqlite(
        db.get(), vesk::logdb::statementText(Statement::InsertTextMessage));
    const auto& texts = allTexts();
    std::vector<std::int32_t> logFileIds;
    for (int f = 0; f < kLogFiles; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "Log%02d", f + 1);
        logFileIds.push_back(vesk::logdb::textId(name));
    }
    std::vector<char> textStored(kLogFiles * kTextsPerLogFile, 0);
    std::uint8_t args[256];
    std::string withZero;

    const auto start = Clock::now();
    vesk::logdb::execSqlite(db.get(), vesk::logdb::BeginTransactionSql);
    for (long i = 0; i < kMessages; ++i) {
        const int f = static_cast<int>(i % kLogFiles);
        const int t = static_cast<int>((i / kLogFiles) % kTextsPerLogFile);
        const std::string& text = texts[f][t];
        withZero.assign(text.data(), text.size() + 1);  // the stored text keeps its zero
        const std::int32_t textId = vesk::logdb::textId(text);
        if (!textsOnce || !textStored[f * kTextsPerLogFile + t]) {
            textStored[f * kTextsPerLogFile + t] = 1;
            sqlite3_stmt* st = insertText.get();
            sqlite3_bind_int(st, 1, textId);
            sqlite3_bind_blob(st, 2, withZero.data(), static_cast<int>(withZero.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(st, 3, 2);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        std::size_t n = vesk::CLogMesArg(static_cast<int>(i)).serialize({args, 255});
        n += vesk::CLogMesArg(cameraName(i)).serialize({args + n, 255 - n});
        sqlite3_stmt* st = insertMessage.get();
        sqlite3_bind_int(st, 1, logFileIds[f]);
        sqlite3_bind_int(st, 2, vesk::LogMesInfo);
        sqlite3_bind_int64(st, 3, vesk::logDateTimeNow());
        sqlite3_bind_int(st, 4, 0);
        sqlite3_bind_int(st, 5, textId);
        sqlite3_bind_blob(st, 6, args, static_cast<int>(n), SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    vesk::logdb::execSqlite(db.get(), vesk::logdb::CommitTransactionSql);
    return kMessages / std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const char* label, const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-34s %10.0f msg/s  (spread %.0f .. %.0f)\n", label, median(v), *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        kMessages = std::max(1L, std::atol(argv[1]));
    if (argc > 2)
        kRounds = std::max(1, std::atoi(argv[2]));
    std::printf(
        "LogDB writer: %ld messages of 60 bytes with two arguments over %d log files of "
        "one module, %d rounds, taken in turns\n",
        kMessages, kLogFiles, kRounds);
    std::vector<double> writer, limit, lower, vsLimit, vsLower;
    for (int r = 0; r < kRounds; ++r) {
        const fs::path a = freshFolder(), b = freshFolder(), c = freshFolder();
        if (a.empty() || b.empty() || c.empty()) {
            std::printf("  cannot make a temporary folder\n");
            return 1;
        }
        writer.push_back(writerRound(a));
        limit.push_back(plainRound(b, false));
        lower.push_back(plainRound(c, true));
        vsLimit.push_back(writer.back() / limit.back());
        vsLower.push_back(writer.back() / lower.back());
        std::error_code ignored;
        for (const fs::path& p : {a, b, c})
            fs::remove_all(p, ignored);
    }
    report("CLogFileWriter", writer);
    report("limit: the same INSERTs, 1 txn", limit);
    report("lower limit: texts once, 1 txn", lower);
    const auto [llo, lhi] = std::minmax_element(vsLimit.begin(), vsLimit.end());
    const auto [olo, ohi] = std::minmax_element(vsLower.begin(), vsLower.end());
    std::printf(
        "  writer / limit: %.2f (spread %.2f .. %.2f)   writer / lower limit: %.2f "
        "(spread %.2f .. %.2f)\n",
        median(vsLimit), *llo, *lhi, median(vsLower), *olo, *ohi);
    return 0;
}
