// A demonstration "Logs" folder written through the project's own LogDB writer: several
// modules with several log files each, a number of days, every message type the writer
// stores (texts with arguments of every kind, separators, descriptions, the lost and cut
// markers, counter reports, dumps in pieces and dumps kept as text), Russian texts in code
// page 1251, warnings and errors in bursts. The same seed gives the same folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::diag::demo {

struct DemoOptions {
    std::filesystem::path logsFolder;  // the "Logs" folder to write; must not hold anything yet
    int days = 5;                      // day folders, the last one being lastDay
    std::int64_t lastDay = 0;          // days since 1970-01-01; 0: today
    int messagesPerDay = 400;          // ordinary messages per log file and day
    std::uint32_t seed = 1;
};

struct DemoSummary {
    int modules = 0;
    int logFiles = 0;
    int days = 0;
    long long records = 0;  // records handed to the writer (dump pieces counted one by one)
};

// Writes the folder; false with the reason in `error` when the folder is not empty, cannot
// be made, or the writer could not store everything. The days are written into
// ".<name>.writing-<process id>" beside the folder, which takes the folder's place only when
// whole: a writer ended half-way leaves no folder that looks like a demo. Such a leftover of
// a writer that has ended is removed at the next call; on a failure the call removes its own.
bool writeDemoLogs(const DemoOptions& options, DemoSummary& summary, std::string& error);

}  // namespace vesk::diag::demo
