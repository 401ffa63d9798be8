// CLogFileUser: the base through which a component of the library gets its log.
//
// It shares one ALogFile (its own, made at construction, or one that another object already
// has) and keeps four performance counters that report themselves into that log as type-6
// messages: a counter reports, when it is next counted, once more than the report period
// (5 s) has passed since its period began. A counter that is not counted reports nothing.
//
// Counters are not synchronised: one counter is used by one thread at a time. Writing into
// the shared log file is thread-safe.
#pragma once

#include "devlib/logging/LogFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

// Makes the log file that writes LogDB files itself; the LogDB writer's library provides it.
using LogFileWriterFactory = std::shared_ptr<ALogFile> (*)(const std::string& logName, bool enabled,
                                                           const std::string& moduleName,
                                                           const std::string& moduleVersion);
// Registers the factory used by CLogFileUser's constructor when it is not asked for the proxy.
void setLogFileWriterFactory(LogFileWriterFactory factory);

class CLogFileUser {
public:
    static constexpr int CounterCount = 4;
    static constexpr int ReportPeriodSec = 5;
    // timeMax travels in 16 bits; longer times are reported as this.
    static constexpr std::uint32_t MaxReportedTimeMs = 65535;

    // An empty module name becomes getDefaultModuleName(), an empty version getBuildVersion().
    // With useProxy a CLogFileProxy becomes the shared log file, otherwise the LogDB writer
    // (none while no writer factory is registered).
    CLogFileUser(std::string logName, bool enabled, std::string moduleName,
                 std::string moduleVersion, bool useProxy);
    // Shares a log file that another object has (none for an empty pointer).
    explicit CLogFileUser(std::shared_ptr<ALogFile> logFile);
    virtual ~CLogFileUser();

    CLogFileUser(const CLogFileUser&) = delete;
    CLogFileUser& operator=(const CLogFileUser&) = delete;

    const std::shared_ptr<ALogFile>& logFile() const { return _logFile; }

    // Counter operations take an index in 0..3; others do nothing (false, 0).
    void resetCounters();
    void setCounter(int index, std::string name, int color);
    void restartCounter(int index);
    void addData(int index, unsigned amount);
    // Seconds since the counter's timing start (its creation); added to its measured time.
    float stopTiming(int index);
    // Counts one call; reports the period when it is over. True when it reported.
    bool countCall(int index);

    // Appends "date time | text" to the text file "Logs/" + fileName in the program
    // directory; nothing happens when it cannot be opened.
    static void appendToTextLog(const std::string& fileName, const std::string& text);

protected:
    struct StPerfCounter {
        std::int32_t callCount = 0;      // calls counted in the current period
        std::uint32_t dataCount = 0;     // data amount counted in the period
        std::uint32_t dataMax = 0;       // largest single data amount in the period
        float totalTime = 0;             // lifetime total of measured seconds, never reported
        float time = 0;                  // seconds measured in the period
        float timeMax = 0;               // longest single measured time in the period, seconds
        float prevAverage = 0;           // time / callCount of the previous period, never reported
        float prevMax = 0;               // timeMax of the previous period, never reported
        std::int64_t periodStartNs = 0;  // start of the period, monotonic clock
        float sincePeriodStart = 0;      // seconds from periodStartNs to the last count
        std::int64_t timingStartNs = 0;  // set when the counter is created, monotonic clock
        float lastTime = 0;              // seconds from timingStartNs at the last stopTiming
        std::string name;                // setCounter's name, the text of its reports
        std::int32_t color = 0;          // setCounter's colour, 0xRRGGBB
    };

    std::shared_ptr<ALogFile> _logFile;
    std::array<StPerfCounter, CounterCount> _counters;
    int _reportPeriodSec = ReportPeriodSec;

private:
    StPerfCounter* _counter(int index);
};

}  // namespace vesk
