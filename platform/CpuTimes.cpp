#include "platform/CpuTimes.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace vesk::platform {
namespace {

constexpr std::uint64_t kUnitsPerSecond = 10'000'000;  // 100 ns units

// Ticks to 100 ns units without overflowing for any realistic uptime.
std::uint64_t ticksToUnits(std::uint64_t ticks, long ticksPerSecond) {
    const auto tps = static_cast<std::uint64_t>(ticksPerSecond);
    return ticks / tps * kUnitsPerSecond + ticks % tps * kUnitsPerSecond / tps;
}

std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Reads the next unsigned decimal field; false, leaving value as it was, at the end of the
// line or on junk.
bool nextNumber(std::string_view& s, std::uint64_t& value) {
    s = skipBlanks(s);
    if (s.empty() || s.front() == '\n')
        return false;
    std::uint64_t read = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), read);
    if (ec != std::errc() ||
        (end != s.data() + s.size() && *end != ' ' && *end != '\t' && *end != '\n'))
        return false;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    value = read;
    return true;
}

// Skips one blank-separated field of any content.
bool skipField(std::string_view& s) {
    s = skipBlanks(s);
    if (s.empty() || s.front() == '\n')
        return false;
    while (!s.empty() && s.front() != ' ' && s.front() != '\t' && s.front() != '\n')
        s.remove_prefix(1);
    return true;
}

// Whole content of a small /proc file; /proc files report size 0, so read to the end.
std::optional<std::string> readProcFile(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

long ticksPerSecond() {
    static const long tps = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? v : 100;
    }();
    return tps;
}

}  // namespace

std::optional<SystemCpuTimes> parseSystemCpuTimes(std::string_view text, long tps) {
    if (tps <= 0)
        return std::nullopt;
    // The aggregate line is "cpu" followed by blanks; "cpu0" and the like are per processor.
    std::size_t pos = 0;
    for (;;) {
        if (text.substr(pos, 4) == "cpu " || text.substr(pos, 4) == "cpu\t")
            break;
        pos = text.find('\n', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        ++pos;
    }
    std::string_view line = text.substr(pos + 3);
    // user nice system idle iowait irq softirq steal; guest times are already in user and nice.
    std::uint64_t f[8] = {};
    int count = 0;
    while (count < 8 && nextNumber(line, f[count]))
        ++count;
    if (count < 4)  // kernels before 2.6 had only four fields
        return std::nullopt;
    const std::uint64_t idle = f[3] + f[4];
    const std::uint64_t system = f[2] + f[5] + f[6] + f[7];
    SystemCpuTimes t;
    t.idle = ticksToUnits(idle, tps);
    t.kernel = ticksToUnits(system + idle, tps);
    t.user = ticksToUnits(f[0] + f[1], tps);
    return t;
}

std::optional<ProcessStat> parseProcessStat(std::string_view text, long tps) {
    if (tps <= 0)
        return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || text.find('(') > close)
        return std::nullopt;
    std::string_view s = skipBlanks(text.substr(close + 1));
    if (s.empty() || s.front() == '\n')
        return std::nullopt;
    ProcessStat st;
    st.state = s.front();
    if (!skipField(s))
        return std::nullopt;
    // Fields 4..13 (ppid .. cmajflt) come before utime (14) and stime (15).
    for (int i = 4; i <= 13; ++i) {
        if (!skipField(s))
            return std::nullopt;
    }
    std::uint64_t utime = 0, stime = 0;
    if (!nextNumber(s, utime) || !nextNumber(s, stime))
        return std::nullopt;
    // Fields 16..21 (cutime .. itrealvalue; some may be negative) come before starttime (22).
    for (int i = 16; i <= 21; ++i) {
        if (!skipField(s))
            return std::nullopt;
    }
    if (!nextNumber(s, st.startTime))
        return std::nullopt;
    st.user = ticksToUnits(utime, tps);
    st.kernel = ticksToUnits(stime, tps);
    return st;
}

std::optional<SystemCpuTimes> readSystemCpuTimes() {
    const auto text = readProcFile("/proc/stat");
    if (!text)
        return std::nullopt;
    return parseSystemCpuTimes(*text, ticksPerSecond());
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const auto text = readProcFile(path.c_str());
    if (!text)
        return std::nullopt;
    return parseProcessStat(*text, ticksPerSecond());
}

unsigned processorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace vesk::platform
