// A LogDB day file as another producer (or damage) could leave it, read through the reader:
// rows of any values, of any type, in every table that the reads look at.
//
// The input is a period and a log-file id, then rows:
//   bytes 0-3: log-file id; 4-7 and 8-11: the period's bounds in seconds (signed)
//   then rows of any values (LogDBRowsInput.h).
// Every input rewrites the one file of the run; the reader opens it anew and runs every read,
// for the input's period and for all time.
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/SqliteHandles.h"

#include "LogDBRowsInput.h"
#include "testing/TempDir.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace {

using namespace vesk;
using fuzz::CInput;

// The run's day file and the connection that writes it.
class CDayFile {
public:
    CDayFile() {
        if (!m_folder.ok())
            return;
        m_file = m_folder.path() / "Fuzz.ldb";
        m_db = logdb::openSqlite(m_file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!m_db || logdb::execSqlite(m_db.get(), logdb::SchemaScript) != SQLITE_OK) {
            m_db.reset();
            return;
        }
        m_inserts.emplace(m_db.get());
    }
    ~CDayFile() {
        m_inserts.reset();
        m_db.reset();
    }
    bool ok() const { return m_db != nullptr && m_inserts && m_inserts->ok(); }
    const std::filesystem::path& file() const { return m_file; }

    void write(CInput& in) {
        logdb::execSqlite(m_db.get(),
                          "BEGIN; DELETE FROM LogFiles; DELETE FROM Messages; DELETE FROM "
                          "MessTexts; DELETE FROM PerfStats; DELETE FROM PerfCounters;");
        m_inserts->insertAll(in);
        logdb::execSqlite(m_db.get(), "COMMIT;");
    }

private:
    test::TempDir m_folder;
    std::filesystem::path m_file;
    logdb::SqliteConnection m_db;
    std::optional<fuzz::CRowInserts> m_inserts;
};

void readAll(logdb::CLogDBReader& reader, std::uint32_t logFileId, std::int64_t from,
             std::int64_t to) {
    std::size_t sum = 0;
    std::size_t mapRows = 0;
    std::size_t fullRows = 0;
    reader.readMessages(logFileId, from, to, logdb::MessageColumns::Map,
                        [&](const logdb::MessageRow&) { ++mapRows; });
    reader.readMessages(logFileId, from, to, logdb::MessageColumns::Full,
                        [&](const logdb::MessageRow& row) {
                            ++fullRows;
                            // Every byte handed out is read.
                            for (auto bytes : {row.text, row.args, row.counterName})
                                for (std::uint8_t b : bytes)
                                    sum += b;
                        });
    // Both forms read the same messages.
    if (mapRows != fullRows)
        __builtin_trap();
    volatile std::size_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CDayFile day;
    if (!day.ok())
        return 0;
    CInput in(data, size);
    const auto logFileId = in.value<std::uint32_t>();
    const auto from = in.value<std::int32_t>();
    const auto to = in.value<std::int32_t>();
    day.write(in);

    logdb::CLogDBReader reader(day.file(), 0);
    if (!reader.isOpen())
        return 0;
    std::size_t sum = 0;
    reader.readLogFiles([&](const logdb::LogFileRow& row) {
        for (auto bytes : {row.name, row.description})
            for (std::uint8_t b : bytes)
                sum += b;
    });
    reader.readAllMessages([&](const logdb::MessageMapRow& row) { sum += row.logFileId; });
    std::optional<std::int64_t> time;
    reader.readFirstMessageTime(time);
    reader.readLastMessageTime(time);
    readAll(reader, logFileId, from, to);
    readAll(reader, logFileId, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max());
    volatile std::size_t sink = sum;
    (void)sink;
    return 0;
}
