/*
 * Writes LogDB files straight through SQLite so that tests control each stored row. The
 * constructor opens the file and lays down the schema, and the row helpers then turn their
 * arguments into `Value` items and hand them to `run()`, which binds and executes one statement.
 * Rows that a message refers to go in before the message itself, because their ids are needed for
 * its columns. A failed open or statement throws `std::runtime_error`, so a test stops at the
 * broken setup instead of reading a half-made file.
 */
#include "LogDbFixture.h"

#include "devlib/logdb/LogDBFormat.h"
#include "diag/rules/Cp1251.h"

#include <QDateTime>

#include <stdexcept>

namespace vesk::diag::test {

std::int64_t wallClockMs(QDate date, QTime time) {
    // Reading the wall-clock time as UTC keeps the machine's time zone and daylight saving out of
    // the number: 1970-01-02 00:00 gives 86400000 everywhere.
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

QByteArray storedText(const QString& text) {
    QByteArray bytes = toCp1251(text);
    // `size()` does not count the terminator QByteArray keeps for itself, so the zero is added as
    // real data: "started" becomes 8 bytes.
    bytes.append('\0');
    return bytes;
}

CLogDbFixture::CLogDbFixture(const std::string& path, const char* journal) {
    std::string error;
    _db = logdb::openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (!_db)
        throw std::runtime_error("cannot create " + path + ": " + error);
    exec(std::string(logdb::SchemaScript));
    if (std::string(journal) != "WAL")
        exec(std::string("PRAGMA journal_mode=") + journal + ";");
}

void CLogDbFixture::exec(const std::string& sql) {
    std::string error;
    if (logdb::execSqlite(_db.get(), sql, &error) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + error);
}

// Values go to the `?` marks by position. The statement must not return rows.
std::int64_t CLogDbFixture::run(const std::string& sql, const std::vector<Value>& values) {
    int rc = SQLITE_OK;
    logdb::SqliteStatement st = logdb::prepareSqlite(_db.get(), sql, &rc);
    if (!st)
        throw std::runtime_error(sql + ": " + logdb::sqliteErrorText(_db.get()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        // SQLite numbers parameters from 1, so `values[0]` belongs to the first `?`.
        const int n = static_cast<int>(i + 1);
        switch (v.kind) {
            case Value::Null:
                ::sqlite3_bind_null(st.get(), n);
                break;
            case Value::Int:
                ::sqlite3_bind_int64(st.get(), n, v.number);
                break;
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. An empty array still
            // gives a non-null pointer, so it is stored as a zero-length BLOB and not as NULL.
            case Value::Blob:
                ::sqlite3_bind_blob(st.get(), n, v.bytes.constData(), v.bytes.size(),
                                    SQLITE_TRANSIENT);
                break;
            // The bytes go in unconverted, with an explicit length, so 1251 text stays 1251 inside
            // a TEXT value.
            case Value::Text:
                ::sqlite3_bind_text(st.get(), n, v.bytes.constData(), v.bytes.size(),
                                    SQLITE_TRANSIENT);
                break;
        }
    }
    if (::sqlite3_step(st.get()) != SQLITE_DONE)
        throw std::runtime_error(sql + ": " + logdb::sqliteErrorText(_db.get()));
    // Meaningful only after an INSERT that added a row; after an UPDATE or an ignored INSERT this
    // is the id of some earlier row.
    return ::sqlite3_last_insert_rowid(_db.get());
}

void CLogDbFixture::logFile(std::int32_t id, const QString& name, const QString& description,
                            std::int64_t dateTime) {
    run("INSERT INTO LogFiles(ID, Name, Description, DateTime, ModuleName, ModuleVersion) "
        "VALUES (?, ?, ?, ?, ?, ?);",
        {integer(id), text(toCp1251(name)), text(toCp1251(description)), integer(dateTime),
         text("Module"), text("1.0")});
}

void CLogDbFixture::setDescriptionBlob(std::int32_t id, const QByteArray& bytes) {
    // The row must exist already: an UPDATE that matches nothing succeeds silently. No zero is
    // added here, so the caller includes it in `bytes`.
    run("UPDATE LogFiles SET Description=? WHERE ID=?;", {blob(bytes), integer(id)});
}

void CLogDbFixture::rawTextMessage(std::int32_t logFileId, int type, std::int64_t dateTime,
                                   const QByteArray& storedBytes,
                                   const std::vector<std::uint8_t>& args, int argCount,
                                   int cpuLoad) {
    // A negative count means "derive it": 0 without arguments, otherwise 1, however many records
    // `args` holds. Tests with several arguments pass the count themselves.
    if (argCount < 0)
        argCount = args.empty() ? 0 : 1;
    // The id is computed over all the bytes, a terminating zero included, so the same words with
    // and without it are different inputs.
    const std::int32_t textId =
        logdb::textId(std::string_view(storedBytes.constData(), storedBytes.size()));
    // A text already present is left alone, so the argument count of its first message stays in
    // force.
    run("INSERT OR IGNORE INTO MessTexts(ID, Message, ArgCount) VALUES (?, ?, ?) ;",
        {integer(textId), blob(storedBytes), integer(argCount)});
    const QByteArray argBlob(reinterpret_cast<const char*>(args.data()),
                             static_cast<int>(args.size()));
    run("INSERT INTO Messages(LogFileID, Type, DateTime, CPULoad, MessTextID, MessArgList) "
        "VALUES (?, ?, ?, ?, ?, ?);",
        {integer(logFileId), integer(type), integer(dateTime), integer(cpuLoad), integer(textId),
         blob(argBlob)});
}

void CLogDbFixture::textMessage(std::int32_t logFileId, int type, std::int64_t dateTime,
                                const QString& text, const std::vector<std::uint8_t>& args,
                                int argCount, int cpuLoad) {
    rawTextMessage(logFileId, type, dateTime, storedText(text), args, argCount, cpuLoad);
}

void CLogDbFixture::perfMessage(std::int32_t logFileId, std::int64_t dateTime,
                                std::int32_t counterId, const QString& name, std::int32_t color,
                                const Report& r, int cpuLoad) {
    // For a known counter the first name and colour stay; later ones are ignored.
    run("INSERT OR IGNORE INTO PerfCounters(ID, Name, Color) VALUES (?, ?, ?);",
        {integer(counterId), text(toCp1251(name)), integer(color)});
    // This is a plain INSERT, so the returned id is that of the new statistics row, which the
    // message below links to.
    const std::int64_t stats =
        run("INSERT INTO PerfStats(CounterID, Period, CallCount, DataCount, DataMax, TimeCount, "
            "TimeMax) VALUES (?, ?, ?, ?, ?, ?, ?);",
            {integer(counterId), integer(r.period), integer(r.callCount), integer(r.dataCount),
             integer(r.dataMax), integer(r.timeCount), integer(r.timeMax)});
    run("INSERT INTO Messages(LogFileID, Type, DateTime, PerfStatsID, CPULoad) VALUES (?, ?, ?, "
        "?, ?);",
        {integer(logFileId), integer(6), integer(dateTime), integer(stats), integer(cpuLoad)});
}

void CLogDbFixture::dumpMessage(std::int32_t logFileId, std::int64_t dateTime,
                                const QByteArray& data, int format) {
    // `Size` is taken from the data itself, so the two columns agree.
    const std::int64_t dump = run("INSERT INTO Dumps(Format, Size, Data) VALUES (?, ?, ?);",
                                  {integer(format), integer(data.size()), blob(data)});
    run("INSERT INTO Messages(LogFileID, Type, DateTime, DumpID) VALUES (?, ?, ?, ?);",
        {integer(logFileId), integer(7), integer(dateTime), integer(dump)});
}

}  // namespace vesk::diag::test
