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
// Memory is the rise of the process's peak resident size during the first fill, in bytes
// per row.
#include "bench/DiagBenchLogs.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDBReader.h"
#include "diag/QLogMessModel.h"
#include "diag/rules/LogsFolderScan.h"
#include "diag/rules/MemoryBlock.h"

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

using bench::check;
using bench::dayFolder;

constexpr int Days = 7;
constexpr int Rounds = 7;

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

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (messages < Days) {
        std::fprintf(stderr, "usage: %s [messages of the log file read, at least %d]\n", argv[0],
                     Days);
        return 2;
    }
    QCoreApplication app(argc, argv);
    bench::printLoad("before");
    const std::string root = bench::makeBenchFolder();
    const std::string logs = root + "/Logs";

    std::printf("Writing %d messages of the log file read (and %d of another) over %d days...\n",
                messages, messages / 4, Days);
    const auto writeStart = Clock::now();
    bench::writeBenchLogs(root, Days, messages);
    std::printf("written in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - writeStart).count());

    diag::CViewerContext context;
    context.programDir = QString::fromStdString(root);
    context.maxDaysToShow = [] { return Days; };
    check(diag::scanLogsFolder(context) == diag::ScanResult::Ok, "scan");
    const std::int64_t from = bench::benchFromSeconds();
    const std::int64_t to = bench::benchToSeconds(Days);

    std::printf("%5s %10s %10s %7s %10s %7s %9s %9s\n", "round", "reader s", "fill s", "ratio",
                "refill s", "ratio", "rows", "peak MiB");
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
            peaks.push_back(model.peakMb * 1048576 / model.rows);
        last = model;
    }
    bench::printSummary("LogDB reader (limit)", readerTimes, "s");
    bench::printSummary("first fill", fillTimes, "s");
    bench::printSummary("refill", refillTimes, "s");
    bench::printSummary("fresh memory write", freshTimes, "s");
    bench::printSummary("first fill / limit", fillRatios, "x");
    bench::printSummary("first fill / (limit + fresh write)", boundRatios, "x");
    bench::printSummary("refill / limit", refillRatios, "x");
    if (!peaks.empty())
        bench::printSummary("peak rise, bytes per row", peaks, "B");
    std::printf("model's own row storage: %.1f MiB for %zu rows (%.1f bytes per row)\n", last.ownMb,
                last.rows, last.ownMb * 1048576 / last.rows);
    std::printf(
        "goal: first fill at most 1.3 x (limit + fresh write), at most 100 bytes per row\n");
    bench::printLoad("after");

    std::filesystem::remove_all(root);
    return 0;
}
