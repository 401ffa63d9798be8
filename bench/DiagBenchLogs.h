// The "Logs" folder that the viewer's benchmarks read: one module ("Bench") over a number of
// days, written with plain SQL in the LogDB layout. Log file "Main" holds the messages read
// (texts with arguments, warnings and errors, counter reports, dumps); after every fourth of
// them comes one of log file "Other", which a read of Main passes over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::bench {

constexpr std::int64_t FirstDayMs = 1496275200000;  // 2017-06-01 00:00 wall clock
constexpr std::int64_t DayMs = 86400000;

// Ends the program with a message when `ok` is false.
void check(bool ok, const char* what);

// The name of the folder of day `day` (0 = FirstDayMs).
std::string dayFolder(int day);

// Writes "<root>/Logs/<day>/Bench.ldb" for `days` days, `messages` messages of Main in all,
// spread evenly over the days and over each day.
void writeBenchLogs(const std::string& root, int days, int messages);

// The first and last second of `days` days from FirstDayMs.
inline std::int64_t benchFromSeconds() {
    return FirstDayMs / 1000;
}
inline std::int64_t benchToSeconds(int days) {
    return (FirstDayMs + days * DayMs) / 1000 - 1;
}

// Prints the machine's load averages, `when` naming the moment.
void printLoad(const char* when);

// A fresh temporary folder; removed by the caller.
std::string makeBenchFolder();

// The median of `values` (not empty).
double median(std::vector<double> values);

// One line: `what`, then the median, the least and the greatest of `values` (not empty).
void printSummary(const char* what, const std::vector<double>& values, const char* unit);

}  // namespace vesk::bench
