/*
 * Gives a component its log file and turns measured work into periodic statistics records. The log
 * file is made by the constructor, as a proxy or through the registered factory, or shared from
 * another object. stopTiming and addData add to a counter's current period; countCall sends and
 * clears the period once it has run long enough. Appending to a text file uses neither the log
 * file nor the counters.
 */
#include "devlib/logging/LogFileUser.h"

#include "devlib/core/ProgramPaths.h"
#include "devlib/logging/LogFileProxy.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace vesk {

namespace {

// Read once by each constructor call that does not ask for the proxy, so it must be set before
// such an object is built. One built with none set keeps an empty log file, and its countCall
// returns false.
std::atomic<LogFileWriterFactory> s_writerFactory{nullptr};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float secondsSince(std::int64_t startNs) {
    // The subtraction is done in 64-bit integers first: a float keeps about 7 digits, so
    // converting the clock readings themselves would swallow short times.
    return static_cast<float>(nowNs() - startNs) / 1e9f;
}

std::uint32_t toMs(float seconds) {
    const float ms = seconds * 1000.0f;
    // Clamped because converting a float outside the target's range is undefined. The fraction is
    // cut: 0.0125 s gives 12.
    return ms <= 0 ? 0 : ms >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(ms);
}

}  // namespace

void setLogFileWriterFactory(LogFileWriterFactory factory) {
    s_writerFactory.store(factory);
}

CLogFileUser::CLogFileUser(std::string logName, bool enabled, std::string moduleName,
                           std::string moduleVersion, bool useProxy) {
    if (moduleName.empty())
        moduleName = getDefaultModuleName();
    if (moduleVersion.empty())
        moduleVersion = getBuildVersion();
    if (useProxy) {
        _logFile = std::make_shared<CLogFileProxy>(std::move(logName), enabled,
                                                   std::move(moduleName), std::move(moduleVersion));
    } else if (const auto factory = s_writerFactory.load()) {
        _logFile = factory(logName, enabled, moduleName, moduleVersion);
    }
    resetCounters();
}

CLogFileUser::CLogFileUser(std::shared_ptr<ALogFile> logFile) : _logFile(std::move(logFile)) {
    resetCounters();
}

CLogFileUser::~CLogFileUser() = default;

CLogFileUser::StPerfCounter* CLogFileUser::_counter(int index) {
    return index >= 0 && index < CounterCount ? &_counters[static_cast<std::size_t>(index)]
                                              : nullptr;
}

void CLogFileUser::resetCounters() {
    const std::int64_t now = nowNs();
    for (StPerfCounter& c : _counters) {
        c.callCount = 0;
        c.dataCount = 0;
        c.dataMax = 0;
        c.totalTime = 0;
        c.time = 0;
        c.timeMax = 0;
        c.periodStartNs = now;
        c.sincePeriodStart = 0;
        // Zero only until the first reset, which the constructors run, so later resets leave the
        // timing start alone.
        if (c.timingStartNs == 0)
            c.timingStartNs = now;
    }
}

void CLogFileUser::setCounter(int index, std::string name, int color) {
    if (StPerfCounter* c = _counter(index)) {
        c->name = std::move(name);
        c->color = color;
    }
}

void CLogFileUser::restartCounter(int index) {
    if (StPerfCounter* c = _counter(index)) {
        // Data and measured times gathered so far are kept and go into the next report.
        c->callCount = 0;
        c->periodStartNs = nowNs();
    }
}

void CLogFileUser::addData(int index, unsigned amount) {
    if (StPerfCounter* c = _counter(index)) {
        c->dataCount += amount;
        c->dataMax = std::max(c->dataMax, static_cast<std::uint32_t>(amount));
    }
}

float CLogFileUser::stopTiming(int index) {
    StPerfCounter* c = _counter(index);
    if (c == nullptr)
        return 0;
    // No method here moves timingStartNs once it is set: calls 2 s and 5 s after creation add 7 s
    // to time and leave timeMax at 5.
    const float t = secondsSince(c->timingStartNs);
    c->lastTime = t;
    c->timeMax = std::max(c->timeMax, t);
    c->time += t;
    c->totalTime += t;
    return t;
}

bool CLogFileUser::countCall(int index) {
    StPerfCounter* c = _counter(index);
    if (c == nullptr || !_logFile || !_logFile->isEnabled())
        return false;
    // Counted before the period is checked, so the closing call is part of its own report and
    // callCount is at least 1 in the division below.
    ++c->callCount;
    c->sincePeriodStart = secondsSince(c->periodStartNs);
    if (c->sincePeriodStart <= static_cast<float>(_reportPeriodSec))
        return false;

    // The record carries the nominal period, not the elapsed time: a first count after 7.2 s still
    // sends 5. A longest time of 70 s is 70000 ms and goes out as 65535. The result is not used,
    // so the period is cleared even when the record is refused.
    _logFile->writePerfStats(
        c->name, c->color, static_cast<std::uint16_t>(_reportPeriodSec), c->callCount,
        static_cast<std::int64_t>(c->dataCount), static_cast<std::int32_t>(c->dataMax),
        static_cast<std::int32_t>(toMs(c->time)),
        static_cast<std::uint16_t>(std::min(toMs(c->timeMax), MaxReportedTimeMs)));
    c->prevMax = c->timeMax;
    c->prevAverage = c->time / static_cast<float>(c->callCount);
    c->callCount = 0;
    c->dataCount = 0;
    c->dataMax = 0;
    c->time = 0;
    c->timeMax = 0;
    c->periodStartNs = nowNs();
    return true;
}

void CLogFileUser::appendToTextLog(const std::string& fileName, const std::string& text) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string path = makePathInExeDir("Logs/" + fileName);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr)
        return;
    // The local time counted from the epoch as if it were UTC gives the local calendar fields.
    using namespace std::chrono;
    const sys_time<microseconds> now{microseconds{platform::localEpochMicroseconds()}};
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{now - day};
    char date[32];
    char time[32];
    // Month numbers start at 1: March gives (3 + 11) % 12 = 2, the index of "Mar".
    std::snprintf(date, sizeof date, "%04d-%s-%02u", static_cast<int>(ymd.year()),
                  months[(static_cast<unsigned>(ymd.month()) + 11) % 12],
                  static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%06lld", static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                  static_cast<long long>(tod.subseconds().count()));
    // A date with a four-digit year has 11 characters and a time 15, so the bars line up.
    std::fprintf(file, "%11s %15s | %s\n", date, time, text.c_str());
    std::fclose(file);
}

}  // namespace vesk
