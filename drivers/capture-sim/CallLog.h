// The simulated driver's record of every call, for tests to read.
//
// One line per call: the call's name, its arguments, "->" and its result, and what it
// filled in. A call whose line equals the previous one is not written again; instead the
// number of such repeats is written as "+N" on a line of its own before the next different
// line (and when the log is closed), so that a form polling at full speed leaves a short log.
// Lines are appended as they happen (no buffering); several processes may share a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vesk::capturesim {

class CallLog {
public:
    CallLog() = default;
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Starts appending to `file`; an empty path stops logging.
    void open(const std::filesystem::path& file);
    void close();
    void write(const std::string& line);

private:
    void append(const std::string& text);
    void flushRepeats();

    std::FILE* m_file = nullptr;
    std::string m_last;
    std::uint64_t m_repeats = 0;
};

}  // namespace vesk::capturesim
