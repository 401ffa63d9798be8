// Helpers of the LogDB tests: messages built as a producer builds them, and databases read
// back with plain SQL through a read-only connection, as the log viewer reads them.
#pragma once

#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"
#include "testing/ReadFile.h"
#include "testing/Wait.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

// Two halves meet in a test: the builders fill StLogMessage objects field by field, and
// LogDBReader turns what a database file holds into strings that can be compared with literals.
// The builders return a fresh message that the caller owns and share no state. The reader keeps
// one connection open for its lifetime, and its query methods all go through rows(), so a failed
// query shows up as text in the result rather than as an exception there.
constexpr std::int64_t MsPerDay = 86400000;
// 2017-06-01 00:00:00.000 local time.
constexpr std::int64_t June1st2017 = 17318 * MsPerDay;

// A message of `type` with a text (its characters and the zero) and arguments.
inline std::unique_ptr<StLogMessage> textMessage(int type, std::int64_t dateTime,
                                                 std::string_view text,
                                                 std::initializer_list<CLogMesArg> args = {}) {
    auto m = std::make_unique<StLogMessage>();
    m->props.type = type;
    m->props.dateTime = dateTime;
    m->props.cpuLoad = 123;
    std::memcpy(m->textArea, text.data(), text.size());
    // Counts one byte more than was copied, for the closing zero: "abc" gives 4, and an empty text
    // gives 1. The caller keeps the text and its zero within textArea, as no length is checked
    // here.
    m->props.size = static_cast<std::uint16_t>(text.size() + 1);
    for (const CLogMesArg& arg : args) {
        // Arguments are packed back to back. Each gets the space left of 255 bytes, the most the
        // one-byte argsSize can count: with 9 bytes used, the next starts at offset 9 and may take
        // 246.
        const std::size_t n = arg.serialize(
            std::span<std::uint8_t>(m->argsArea + m->props.argsSize, 255u - m->props.argsSize));
        m->props.argsSize = static_cast<std::uint8_t>(m->props.argsSize + n);
        ++m->props.argCount;
    }
    return m;
}

// A marker as the log file leaves it: no text, size 0.
inline std::unique_ptr<StLogMessage> markerMessage(int type, std::int64_t dateTime) {
    auto m = std::make_unique<StLogMessage>();
    m->props.type = type;
    m->props.dateTime = dateTime;
    // An empty text passed to textMessage would give size 1, so a marker needs its own builder.
    m->props.size = 0;
    return m;
}

// One piece of a dump.
inline std::unique_ptr<StLogMessage> dumpPiece(std::int64_t dateTime, const std::uint8_t* bytes,
                                               std::size_t size, bool first, bool last,
                                               int format = 1) {
    auto m = std::make_unique<StLogMessage>();
    m->props.type = LogMesDump;
    m->props.dateTime = dateTime;
    m->props.format = format;
    // A dump that fits in one piece sets both flags; a middle piece sets neither.
    m->props.firstPart = first ? 1 : 0;
    m->props.lastPart = last ? 1 : 0;
    std::memcpy(m->textArea, bytes, size);
    // Raw bytes have no closing zero, so the size is exact, unlike in textMessage.
    m->props.size = static_cast<std::uint16_t>(size);
    return m;
}

inline std::unique_ptr<StLogMessage> perfMessage(std::int64_t dateTime, std::string_view name,
                                                 int color, int callCount) {
    auto m = textMessage(LogMesPerfStats, dateTime, name);
    m->props.color = color;
    m->props.period = 5;
    m->props.callCount = callCount;
    // Above 4294967295, so a count cut to 32 bits on its way to the database would show.
    m->props.dataCount = 5000000000LL;
    m->props.dataMax = 70000;
    m->props.timeCount = 1234;
    m->props.timeMax = 321;
    return m;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ...
inline std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    // The step of 7 wraps at 256: with seed 0 the bytes run 0, 7, 14 up to 252, then 3. Any 256
    // bytes in a row are all different, so a shifted or swapped stretch is noticeable.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

inline std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type keeps bytes above 127 from becoming negative indexes: 0xA7 gives 10 and 7,
    // so "A7".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A LogDB file opened read-only; each query gives its rows as texts, columns joined by "|",
// NULL as "NULL" and BLOBs as "x'..'" hex.
class LogDBReader {
public:
    // A failed open leaves the connection null, so check ok() before running a query.
    explicit LogDBReader(const std::filesystem::path& file) {
        _db = logdb::openSqlite(file.string(), SQLITE_OPEN_READONLY, &_error);
    }
    bool ok() const { return _db != nullptr; }
    const std::string& error() const { return _error; }

    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> result;
        auto st = logdb::prepareSqlite(_db.get(), sql);
        if (!st) {
            result.push_back("prepare failed: " + logdb::sqliteErrorText(_db.get()));
            return result;
        }
        int rc;
        while ((rc = ::sqlite3_step(st.get())) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < ::sqlite3_column_count(st.get()); ++i) {
                if (i)
                    row += '|';
                // The type is asked before the value is read, because SQLite may convert a column
                // when its text is fetched.
                switch (::sqlite3_column_type(st.get(), i)) {
                    case SQLITE_NULL:
                        row += "NULL";
                        break;
                    case SQLITE_BLOB:
                        // The braces evaluate left to right, so the blob is fetched before its
                        // length, the order SQLite advises. An empty blob gives x''.
                        row +=
                            "x'" +
                            hexOf({static_cast<const char*>(::sqlite3_column_blob(st.get(), i)),
                                   static_cast<std::size_t>(::sqlite3_column_bytes(st.get(), i))}) +
                            "'";
                        break;
                    default:
                        // Numbers arrive here too, as SQLite's own text for them. NULL has to be
                        // handled earlier, since its text would be a null pointer.
                        row += reinterpret_cast<const char*>(::sqlite3_column_text(st.get(), i));
                }
            }
            result.push_back(row);
        }
        // Rows read before an error stay in the result, with the failure text as the last entry.
        if (rc != SQLITE_DONE)
            result.push_back("step failed: " + logdb::sqliteErrorText(_db.get()));
        return result;
    }

    std::string one(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() ? "<none>" : r.front();
    }
    std::int64_t count(const std::string& table) {
        // If the query fails, the text is not a number and std::stoll throws
        // std::invalid_argument.
        return std::stoll(one("SELECT count(*) FROM " + table + ";"));
    }

private:
    logdb::SqliteConnection _db;
    std::string _error;
};

}  // namespace vesk::test
