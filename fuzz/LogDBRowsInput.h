// Rows of any values, of any SQLite type, put into the tables of a LogDB day file as fuzz
// inputs describe them (the targets logdb_reader and diag_day_file).
//
// Per row: a table byte (LogFiles, Messages, MessTexts, PerfStats, PerfCounters, by its value
// modulo 5), then one value per column: a kind byte (modulo 6: NULL, a small integer of 1
// byte, an integer of 8 bytes, a real of 8 bytes, a BLOB or a text of a length byte and that
// many bytes), then the value's bytes. Past the end of the input every byte reads as 0.
#pragma once

#include "devlib/logdb/SqliteHandles.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vesk::fuzz {

// Reads the input front to back; past its end every value is 0.
class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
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
        n = std::min(n, m_size - std::min(m_at, m_size));
        const std::span<const std::uint8_t> taken(m_data + m_at, n);
        m_at += n;
        return taken;
    }
    // What is left of the input.
    std::span<const std::uint8_t> rest() { return bytes(m_size); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The insert of each table, every column in declaration order.
class CRowInserts {
public:
    static constexpr std::size_t TableCount = 5;

    // Prepares the inserts on a database that has the schema.
    explicit CRowInserts(sqlite3* db) {
        for (std::size_t t = 0; t < TableCount; ++t)
            m_inserts[t] = logdb::prepareSqlite(db, Tables[t].insert);
    }
    bool ok() const {
        return std::all_of(m_inserts.begin(), m_inserts.end(), [](const auto& s) { return !!s; });
    }

    // Inserts rows until the input ends. A value the column refuses (a text as an INTEGER
    // PRIMARY KEY) leaves the row out.
    void insertAll(CInput& in) {
        while (!in.atEnd()) {
            const std::size_t t = in.byte() % TableCount;
            sqlite3_stmt* st = m_inserts[t].get();
            for (int c = 1; c <= Tables[t].columns; ++c)
                bindValue(st, c, in);
            ::sqlite3_step(st);
            ::sqlite3_reset(st);
            ::sqlite3_clear_bindings(st);
        }
    }

private:
    struct Table {
        const char* insert;
        int columns;
    };
    static constexpr std::array<Table, TableCount> Tables = {{
        {"INSERT OR IGNORE INTO LogFiles VALUES (?, ?, ?, ?, ?, ?);", 6},
        {"INSERT OR IGNORE INTO Messages VALUES (?, ?, ?, ?, ?, ?, ?, ?);", 8},
        {"INSERT OR IGNORE INTO MessTexts VALUES (?, ?, ?);", 3},
        {"INSERT OR IGNORE INTO PerfStats VALUES (?, ?, ?, ?, ?, ?, ?);", 7},
        {"INSERT OR IGNORE INTO PerfCounters VALUES (?, ?, ?);", 3},
    }};

    static void bindValue(sqlite3_stmt* st, int index, CInput& in) {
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

    std::array<logdb::SqliteStatement, TableCount> m_inserts;
};

}  // namespace vesk::fuzz
