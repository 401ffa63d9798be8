// LogDB files written with plain SQL, as any producer that follows the format could
// write them (a Windows installation's files included): rows are put in exactly as
// given, so tests also build what our own writer never would.
#pragma once

#include "devlib/logdb/SqliteHandles.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::diag::test {

// Local wall-clock milliseconds of a date and time, as LogDB stores them.
std::int64_t wallClockMs(QDate date, QTime time);
// A text in code page 1251 with its terminating zero, as the writer stores messages.
QByteArray storedText(const QString& text);

class CLogDbFixture {
public:
    // Creates (or opens) the database with the format's schema; `journal` other than
    // "WAL" switches the file to that journal mode afterwards.
    explicit CLogDbFixture(const std::string& path, const char* journal = "WAL");

    sqlite3* db() const { return _db.get(); }
    void exec(const std::string& sql);

    // A LogFiles row; the name and description as text values of their 1251 bytes.
    void logFile(std::int32_t id, const QString& name, const QString& description,
                 std::int64_t dateTime = 0);
    // A description as a type-9 message leaves it: the bytes and a zero, as a BLOB.
    void setDescriptionBlob(std::int32_t id, const QByteArray& bytes);
    // A text message: its text row (when new) and the Messages row; the raw form stores
    // exactly the given bytes as the text.
    void rawTextMessage(std::int32_t logFileId, int type, std::int64_t dateTime,
                        const QByteArray& storedBytes, const std::vector<std::uint8_t>& args = {},
                        int argCount = -1, int cpuLoad = 0);
    void textMessage(std::int32_t logFileId, int type, std::int64_t dateTime, const QString& text,
                     const std::vector<std::uint8_t>& args = {}, int argCount = -1,
                     int cpuLoad = 0);
    // A counter report: the counter row (when new), a PerfStats row and the Messages row.
    struct Report {
        int period = 5;
        int callCount = 0;
        std::int64_t dataCount = 0;
        int dataMax = 0;
        int timeCount = 0;
        int timeMax = 0;
    };
    void perfMessage(std::int32_t logFileId, std::int64_t dateTime, std::int32_t counterId,
                     const QString& name, std::int32_t color, const Report& report,
                     int cpuLoad = 0);
    // A dump assembled in Dumps and its Messages row.
    void dumpMessage(std::int32_t logFileId, std::int64_t dateTime, const QByteArray& data,
                     int format = 1);

    // One bound value of a statement.
    struct Value {
        enum Kind { Null, Int, Blob, Text } kind = Null;
        std::int64_t number = 0;
        QByteArray bytes;
    };
    static Value integer(std::int64_t n) { return {Value::Int, n, {}}; }
    static Value blob(const QByteArray& b) { return {Value::Blob, 0, b}; }
    static Value text(const QByteArray& b) { return {Value::Text, 0, b}; }
    // Runs one statement with its values; the new row id.
    std::int64_t run(const std::string& sql, const std::vector<Value>& values);

private:
    logdb::SqliteConnection _db;
};

// Serialised argument list of the given records.
template <typename... Args>
std::vector<std::uint8_t> argBytes(const Args&... args);

}  // namespace vesk::diag::test

#include "devlib/core/LogMesArg.h"

namespace vesk::diag::test {

template <typename... Args>
std::vector<std::uint8_t> argBytes(const Args&... args) {
    std::vector<std::uint8_t> bytes(4096);
    std::size_t n = 0;
    ((n += CLogMesArg(args).serialize(std::span(bytes).subspan(n))), ...);
    bytes.resize(n);
    return bytes;
}

}  // namespace vesk::diag::test
