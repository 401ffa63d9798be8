// How one log file's messages become rows of its module's LogDB database.
//
// One store per log file (CLogFileWriter holds one). It keeps what belongs to the log file
// alone: its id, whether its LogFiles row is made in the open file, its description, the
// dump being collected from pieces and the count of its messages that were lost. The
// database, its day and its transaction belong to CLogDatabases; store() runs with the
// transaction begun, under the writers' mutex.
//
// Counting: a dump counts as one message, however many pieces it came in.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDatabase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct LogFileIdentity {
    std::string name;
    std::string moduleName;
    std::string moduleVersion;
};

class CLogMessageStore {
public:
    enum class Outcome {
        Stored,          // the message's rows are written into the transaction
        Collected,       // a dump piece kept for its dump's last piece, or a piece of a dump
                         // that is already lost (counted when it was lost); nothing written
        Skipped,         // the message cannot be stored; its line is written; nothing changed
        DatabaseFailed,  // a database error; its line is written; the transaction must go
        Dropped,         // not stored: the database was unavailable, or the log file was
                         // given up; counted, no line of its own
    };

    explicit CLogMessageStore(LogFileIdentity identity);

    const LogFileIdentity& identity() const { return _identity; }
    std::int32_t logFileId() const { return _logFileId; }

    // Why a message cannot be stored, checked before any database work: a size of 0 for a
    // type other than 8, 10 and 11, a size beyond the text area, type 12 or a type outside
    // 1..12. Text and detail of its error line; nothing for a storable message.
    struct Refusal {
        std::string text;
        std::string detail;
    };
    static std::optional<Refusal> refusal(const StLogMessage& message);

    // Stores one storable message into an open database with a transaction begun. After
    // DatabaseFailed the caller gives the message up with drop().
    Outcome store(CLogDatabase& db, const StLogMessage& message);

    // The message will not be stored: gives up the dump it belongs to. 1 when it counts as
    // a lost message of its own, 0 for a piece of a dump that was counted already.
    int drop(const StLogMessage& message);

    // Whether a dump is being collected from pieces.
    bool collectingDump() const { return _collectingDump; }

    // This log file's lost messages; shared with the transactions that hold its messages.
    const std::shared_ptr<LogFileLosses>& losses() const { return _losses; }

    // The log file closes, or the program ends: the messages still on their way are
    // dropped (and counted) instead of waiting for a database.
    void abandon() { _abandoned.store(true); }
    bool abandoned() const { return _abandoned.load(); }

private:
    Outcome _store(CLogDatabase& db, const StLogMessage& message);
    bool _ensureLogFileRow(CLogDatabase& db, const StLogMessage& message);
    Outcome _storeText(CLogDatabase& db, const StLogMessage& message, std::int32_t type,
                       std::span<const std::uint8_t> text, std::span<const std::uint8_t> args,
                       std::int32_t argCount);
    Outcome _storeDumpPiece(CLogDatabase& db, const StLogMessage& message);
    Outcome _storePerfStats(CLogDatabase& db, const StLogMessage& message);
    Outcome _storeDescription(CLogDatabase& db, const StLogMessage& message);

    const LogFileIdentity _identity;
    const std::int32_t _logFileId;
    // Marker texts, copied once: a store may run while the program's statics are going.
    const std::string _lostMarker;
    const std::string _cutMarker;
    // openSerial of the database in which this log file's LogFiles row was made.
    std::optional<std::uint64_t> _rowSerial;
    // The latest description (its characters), for the LogFiles row of the next day's file.
    std::string _description;
    // Allocated at the first dump piece and kept.
    std::vector<std::uint8_t> _dumpBuffer;
    std::uint32_t _dumpSize = 0;
    bool _collectingDump = false;
    const std::shared_ptr<LogFileLosses> _losses = std::make_shared<LogFileLosses>();
    std::atomic<bool> _abandoned{false};
};

}  // namespace vesk
