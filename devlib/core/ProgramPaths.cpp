/*
 * Derives the program's directory, base name and neighbouring file paths from the executable name
 * the platform layer reports, and composes the version text. Each path query asks the platform
 * again and normalises the answer; nothing is cached. The path helpers depend only on their
 * arguments, so they also serve paths of other programs. Module name and version numbers are
 * function-local statics handed out by reference, and the title reads their current values at each
 * call.
 */
#include "devlib/core/ProgramPaths.h"

#include "platform/ProcessPath.h"

#include <array>
#include <vector>

namespace vesk {

namespace {

// Program paths come from this system, whose own separator alone ends a folder: "\" may
// be part of a folder's name.
bool isSeparator(char c) {
    return c == platform::PathSeparator;
}

std::string_view::size_type lastSeparator(std::string_view path) {
    return path.rfind(platform::PathSeparator);
}

// Relative names are also written in the original's form ("Logs\logs.cfg").
bool isRelativeSeparator(char c) {
    return c == '\\' || c == '/';
}

struct PathPart {
    std::size_t begin;
    std::size_t length;
};

// Runs of separators yield no empty parts: "/a//b" gives {1,1} and {4,1}. The offsets index into
// the given string, so an erase makes them stale.
std::vector<PathPart> splitParts(const std::string& path) {
    std::vector<PathPart> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i]))
            ++i;
        const std::size_t begin = i;
        while (i < path.size() && !isSeparator(path[i]))
            ++i;
        if (i > begin)
            parts.push_back({begin, i - begin});
    }
    return parts;
}

// One walk: removes the first removable "sep folder sep .." step, found by its
// position. Returns false when the walk reached the end without removing anything.
bool removeOneDotDotStep(std::string& path) {
    const auto parts = splitParts(path);
    // Starts at 1 because a leading ".." has no folder before it to cancel.
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const PathPart& part = parts[k];
        if (path.compare(part.begin, part.length, "..") != 0)
            continue;
        const PathPart& prev = parts[k - 1];
        const bool prevIsDotDot = path.compare(prev.begin, prev.length, "..") == 0;
        // The folder must be a whole step: a separator right before it and one
        // separator between it and "..".
        const bool prevHasSeparator = prev.begin > 0 && isSeparator(path[prev.begin - 1]);
        const bool adjacent = prev.begin + prev.length + 1 == part.begin;
        if (prevIsDotDot || !prevHasSeparator || !adjacent)
            continue;
        // Takes the separator before the folder along: in "/a/b/../c" five characters go from
        // offset 2, leaving "/a/c".
        const std::size_t from = prev.begin - 1;
        path.erase(from, part.begin + part.length - from);
        return true;
    }
    return false;
}

}  // namespace

std::string normalizePath(const std::string& path) {
    if (path.find("..") == std::string::npos)
        return path;
    std::string result = path;
    // Each removal shifts the offsets, so the path is split afresh: "/a/b/../../c" becomes
    // "/a/../c", then "/c". Every successful step shortens the string, so the loop ends.
    while (removeOneDotDotStep(result)) {
    }
    return result;
}

std::string getProcessPath(std::int32_t processId) {
    // A failed lookup becomes an empty path, which then gives an empty directory and name.
    return normalizePath(platform::processExePath(processId).valueOr({}));
}

std::string getExePath() {
    return getProcessPath(platform::currentProcessId());
}

std::string dirOfPath(std::string_view path) {
    const auto sep = lastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

std::string baseNameOfPath(std::string_view path) {
    const auto sep = lastSeparator(path);
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // Searched only after the folder is cut off, so a dot in a folder name does not count. Only
    // the last extension goes: "tool.v2.bin" gives "tool.v2", and ".tool" gives "".
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

std::string joinInDirOf(std::string_view programPath, std::string_view relativePath) {
    const auto sep = lastSeparator(programPath);
    std::string rel(relativePath);
    if (sep != std::string_view::npos) {
        for (char& c : rel)
            if (isRelativeSeparator(c))
                c = platform::PathSeparator;
    }
    // The directory part already ends with a separator, so keeping this one would double it.
    if (!rel.empty() && isRelativeSeparator(rel.front()))
        rel.erase(0, 1);
    if (sep == std::string_view::npos)
        return rel;
    return std::string(programPath.substr(0, sep + 1)) + rel;
}

std::string getExeDir() {
    return dirOfPath(getExePath());
}

std::string getExeName() {
    return baseNameOfPath(getExePath());
}

std::string makePathInExeDir(const std::string& relativePath) {
    return joinInDirOf(getExePath(), relativePath);
}

std::string& getDefaultModuleName() {
    // Initialised on the first call, so static initialisers elsewhere can already use it.
    static std::string name = "VeskDevLib";
    return name;
}

void setDefaultModuleName(const std::string& name) {
    getDefaultModuleName() = name;
}

int& versionMajor() {
    static int major = 2;
    return major;
}

int& versionMinor() {
    static int minor = 0;
    return minor;
}

void setVersionNumbers(int major, int minor) {
    versionMajor() = major;
    versionMinor() = minor;
}

std::string buildVersionFromDate(std::string_view buildDate, int major, int minor) {
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Mmm dd yyyy", the day padded with a blank.
    if (buildDate.size() < 6)
        return {};
    int month = 0;
    for (std::size_t i = 0; i < months.size(); ++i)
        if (buildDate.substr(0, 3) == months[i])
            month = static_cast<int>(i) + 1;
    if (month == 0)
        return {};
    // Skips the blank or zero padding but keeps later zeros: " 1" and "01" give "1", "10" stays
    // "10".
    std::string day;
    for (char c : buildDate.substr(4, 2))
        if (c >= '0' && c <= '9' && !(day.empty() && c == '0'))
            day += c;
    if (day.empty())
        return {};
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(month) + "." +
           day;
}

std::string getBuildVersion() {
    // The date is fixed when this source file is compiled; rebuilding only other files leaves it
    // unchanged.
    return buildVersionFromDate(__DATE__, versionMajor(), versionMinor());
}

std::string getModuleTitle() {
    return getDefaultModuleName() + " v" + getBuildVersion();
}

}  // namespace vesk
