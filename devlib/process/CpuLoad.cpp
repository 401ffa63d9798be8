#include "devlib/process/CpuLoad.h"

#include "devlib/process/ProcessRegistry.h"
#include "platform/CpuTimes.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace detail {

double systemLoadBetween(const platform::SystemCpuTimes& before,
                         const platform::SystemCpuTimes& after) {
    // The counters only grow; a smaller value (a damaged read) counts as no change.
    const auto diff = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    const std::uint64_t dIdle = diff(after.idle, before.idle);
    const std::uint64_t total = diff(after.kernel, before.kernel) + diff(after.user, before.user);
    if (total == 0 || dIdle > total)
        return 0;
    return static_cast<double>(total - dIdle) * 100.0 / static_cast<double>(total);
}

std::uint16_t loadTenths(double percent) {
    const double v = percent * 10 + 0.5;
    return static_cast<std::uint16_t>(v < 0 ? 0 : v > 1000 ? 1000 : v);
}

}  // namespace detail

double getSystemCpuLoad() {
    // The previous sample; the lock only keeps concurrent callers from tearing it.
    static std::mutex m;
    static platform::SystemCpuTimes last;
    static bool sampled = false;

    const auto now = platform::readSystemCpuTimes();
    if (!now)
        return 0;
    std::lock_guard lock(m);
    if (!sampled) {
        last = *now;
        sampled = true;
        return 0;
    }
    const double load = detail::systemLoadBetween(last, *now);
    last = *now;
    return load;
}

std::uint16_t getCpuLoad() {
    // Concurrent callers may both refresh within the same second; that does no harm.
    static std::atomic<std::int64_t> stampMs{nowMs()};
    static std::atomic<std::uint16_t> value{detail::loadTenths(getSystemCpuLoad())};

    const std::int64_t now = nowMs();
    if (now - stampMs.load(std::memory_order_relaxed) > 1000) {
        stampMs.store(now, std::memory_order_relaxed);
        value.store(detail::loadTenths(getSystemCpuLoad()), std::memory_order_relaxed);
    }
    return value.load(std::memory_order_relaxed);
}

double getProcessCpuLoad(platform::ProcessId processId) {
    std::lock_guard lock(detail::processRegistryMutex());
    auto& map = detail::processRegistry();
    const auto it = map.find(processId);
    if (it == map.end())
        return 0;
    StProcessInfo& info = it->second;
    const auto st = platform::readProcessStat(processId);
    // Gone, or the pid now belongs to another process.
    if (!st || st->startTime != info.startTime || st->state == 'Z')
        return 0;

    const std::uint64_t cpu = st->kernel + st->user;
    const std::int64_t now = nowMs();
    double load = 0;
    if (info.lastStampMs != 0 && now > info.lastStampMs && cpu >= info.lastCpuTime) {
        // 100 ns units of processor time per millisecond of wall time on every processor.
        const double available =
            static_cast<double>(now - info.lastStampMs) * 10000.0 * platform::processorCount();
        load = static_cast<double>(cpu - info.lastCpuTime) * 100.0 / available;
    }
    info.lastCpuTime = cpu;
    info.lastStampMs = now;
    return load;
}

}  // namespace vesk
