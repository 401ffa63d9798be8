// A LogDB day file as another producer (or damage) could leave it, read through the reader:
// rows of any values, of any type, in every table that the reads look at.
//
// The input is a period and a log-file id, then rows:
//   bytes 0-3: log-file id; 4-7 and 8-11: the period's bounds in seconds (signed)
//   then per row: a table byte (LogFiles, Messages, MessTexts, PerfStats, PerfCounters, by
//   its value modulo 5), then one value per column: a kind byte (modulo 6: NULL, a small
//   integer of 1 byte, an integer of 8 bytes, a real of 8 bytes, a BLOB or a text of a length
//   byte and that many bytes), then the value's bytes.
// Every input rewrites the one file of the run; the reader opens it anew and runs every read,
// for the input's period and for all time.
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/SqliteHandles.h"

#include <stdlib.h>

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

// Reads the input front to back; past its end every value is 0.
class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool atEnd() const { return _at >= _size; }
    std::uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
    template <typename T>
    T value() {
        std::uint8_t bytes[sizeof(T)] = {};
        for (std::uint8_t& b : bytes)
            b = byte();
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, _size - std::min(_at, _size));
        const std::span<const std::uint8_t> taken(_data + _at, n);
        _at += n;
        return taken;
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

struct Table {
    const char* insert;
    int columns;
};

constexpr std::array<Table, 5> Tables = {{
    {"INSERT OR IGNORE INTO LogFiles VALUES (?, ?, ?, ?, ?, ?);", 6},
    {"INSERT OR IGNORE INTO Messages VALUES (?, ?, ?, ?, ?, ?, ?, ?);", 8},
    {"INSERT OR IGNORE INTO MessTexts VALUES (?, ?, ?);", 3},
    {"INSERT OR IGNORE INTO PerfStats VALUES (?, ?, ?, ?, ?, ?, ?);", 7},
    {"INSERT OR IGNORE INTO PerfCounters VALUES (?, ?, ?);", 3},
}};

void bindValue(sqlite3_stmt* st, int index, CInput& in) {
    switch (in.byte() % 6) {
        case 0:
            ::sqlite3_bind_null(st, index);
            break;
        case 1:
            ::sqlite3_bind_int64(st, index, in.value<std::int8_t>());
            break;
        case 2:
            ::sqlite3_bind_int64(st, index, in.value<std::int64_t>());
            break;
        case 3:
            ::sqlite3_bind_double(st, index, in.value<double>());
            break;
        case 4: {
            const auto bytes = in.bytes(in.byte());
            ::sqlite3_bind_blob(st, index, bytes.data(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT);
            break;
        }
        default: {
            const auto bytes = in.bytes(in.byte());
            ::sqlite3_bind_text(st, index, reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

// The run's day file and the connection that writes it.
class CDayFile {
public:
    CDayFile() {
        std::string folder = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        _folder = folder;
        _file = _folder / "Fuzz.ldb";
        _db = logdb::openSqlite(_file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!_db || logdb::execSqlite(_db.get(), logdb::SchemaScript) != SQLITE_OK) {
            _db.reset();
            return;
        }
        for (std::size_t t = 0; t < Tables.size(); ++t)
            _inserts[t] = logdb::prepareSqlite(_db.get(), Tables[t].insert);
    }
    ~CDayFile() {
        _inserts = {};
        _db.reset();
        std::error_code ignored;
        if (!_folder.empty())
            std::filesystem::remove_all(_folder, ignored);
    }
    bool ok() const { return _db != nullptr; }
    const std::filesystem::path& file() const { return _file; }

    void write(CInput& in) {
        logdb::execSqlite(_db.get(),
                          "BEGIN; DELETE FROM LogFiles; DELETE FROM Messages; DELETE FROM "
                          "MessTexts; DELETE FROM PerfStats; DELETE FROM PerfCounters;");
        while (!in.atEnd()) {
            const std::size_t t = in.byte() % Tables.size();
            sqlite3_stmt* st = _inserts[t].get();
            for (int c = 1; c <= Tables[t].columns; ++c)
                bindValue(st, c, in);
            // A value the column refuses (a text as an INTEGER PRIMARY KEY) leaves the row out.
            ::sqlite3_step(st);
            ::sqlite3_reset(st);
            ::sqlite3_clear_bindings(st);
        }
        logdb::execSqlite(_db.get(), "COMMIT;");
    }

private:
    std::filesystem::path _folder;
    std::filesystem::path _file;
    logdb::SqliteConnection _db;
    std::array<logdb::SqliteStatement, Tables.size()> _inserts;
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
