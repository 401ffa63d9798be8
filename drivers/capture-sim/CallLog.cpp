/*
 * Appends call lines to a file and folds runs of equal lines into a count held in memory until a
 * different line or close comes.
 */
#include "drivers/capture-sim/CallLog.h"

namespace vesk::capturesim {

CallLog::~CallLog() {
    close();
}

void CallLog::open(const std::filesystem::path& file) {
    close();
    if (!file.empty())
        m_file = std::fopen(file.c_str(), "ab");
}

void CallLog::close() {
    flushRepeats();
    // With the last line forgotten, the next file starts with a full line even if the call is the
    // same.
    m_last.clear();
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

void CallLog::write(const std::string& line) {
    if (m_file == nullptr)
        return;
    if (line == m_last) {
        ++m_repeats;
        return;
    }
    flushRepeats();
    m_last = line;
    append(line + "\n");
}

void CallLog::flushRepeats() {
    if (m_repeats > 0 && m_file != nullptr) {
        std::fprintf(m_file, "+%llu\n", static_cast<unsigned long long>(m_repeats));
        std::fflush(m_file);
    }
    m_repeats = 0;
}

void CallLog::append(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
}

}  // namespace vesk::capturesim
