// Reading LogDB files (LogDBFormat.h): one module's file of one day, opened read-only and
// read with fixed SELECT statements, its rows decoded into plain records.
//
// The reads and their statements:
//   readLogFiles          LogFilesSelect: id, name and description of every log file
//   readAllMessages       AllMessagesSelect: log file, type and time of every message
//   readFirstMessageTime  FirstTimeSelect: DateTime of the earliest message
//   readLastMessageTime   LastTimeSelect: DateTime of the latest message
//   readMessages          messagesSelect(): a log file's messages of a period, as map
//                         records (type and time) or as full rows (text, arguments,
//                         counter report)
// Messages come in time order (equal times in the order they were stored).
//
// Texts are the stored 1251 bytes, unconverted; names, descriptions and counter names end
// at their first zero byte. The bytes a row hands out live only while its callback runs.
//
// A writer's lock is waited for at most the busy time-out given at open; after that the
// statement fails like any other. Failures are returned, not shown: the caller reports them
// and goes on with the next day.
//
// Files the reader cannot write beside: SQLite reads a WAL database through the "-shm" and
// "-wal" files next to it and creates them when they are missing, which a folder without
// write rights or a read-only medium refuses (the first statement then fails with
// SQLITE_READONLY or SQLITE_CANTOPEN). Such a file is read another way, nothing being created
// beside it:
//   - when a "-wal" holding frames lies beside it (committed messages that were not yet
//     moved into the file itself, as in a copy taken while a writer had the file open), the
//     "-wal" and the file are copied into a private folder (PrivateCopies.h) and the copy is
//     read the normal way, frames included. Given the process's CPrivateCopies, a reader
//     reads the copy made for an earlier one while the file and its "-wal" are unchanged;
//     without, it makes a copy of its own, which goes when it closes;
//   - otherwise, or when no copy can be made, it is opened again as an immutable file
//     (immutableDatabaseUri) and read as it lies on disk, without locks and without its
//     "-wal". When that leaves frames of the "-wal" unread, every read says so
//     (ReadEnd::newestMayBeMissing): the newest messages may be missing.
// Every other file, a live writer's included, is read the normal way and shows what the
// writer committed.
//
// A read-only connection cannot remove the "-shm" and "-wal" files it made when it closes,
// so a folder without a writer would keep them after every look at it. When the reader
// closes, a file whose "-wal" holds no frame is opened once more for a moment with the right
// to write (nothing is written: there is nothing to checkpoint); SQLite's last connection
// removes both files on closing, and does nothing while any other connection, in this
// process or another, still has the file open.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/PrivateCopies.h"
#include "devlib/logdb/SqliteHandles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::logdb {

// Statements of the reads, each the exact text sent.
constexpr std::string_view LogFilesSelect = "SELECT ID, Name, Description FROM LogFiles;";
// The index on DateTime gives time order, and rowid order within one time, but does not
// promise it: the order is asked for. A row whose time is not an integer has no place in
// time and is left out of every read of times: NULL sorts below every number, a text or a
// blob above (it would be the last time, read as 0), and a real among them.
constexpr std::string_view AllMessagesSelect =
    "SELECT LogFileID, Type, DateTime FROM Messages WHERE typeof(DateTime)='integer' ORDER BY "
    "DateTime, RowID;";
constexpr std::string_view FirstTimeSelect =
    "SELECT DateTime FROM Messages WHERE typeof(DateTime)='integer' ORDER BY DateTime, RowID "
    "LIMIT 1;";
constexpr std::string_view LastTimeSelect =
    "SELECT DateTime FROM Messages WHERE typeof(DateTime)='integer' ORDER BY DateTime DESC, "
    "RowID DESC LIMIT 1;";

// Bytes of a message's argument list that a row holds: the record's argsSize is 8 bits.
constexpr std::size_t MaxArgListBytes = 255;

// What readMessages reads of each message.
enum class MessageColumns {
    Map,   // type and time
    Full,  // the row: text, arguments, counter report
};

// The statement that reads the messages of log file `logFileId` stored from `fromSeconds`
// to `toSeconds` (local wall-clock seconds, both included whole: from the first millisecond
// of the one to the last of the other), in time order; times that are not integers are left
// out. A period's end is a time rounded to whole seconds: the messages stored later in its
// second (a module's newest, as a rule) belong to it.
std::string messagesSelect(std::uint32_t logFileId, std::int64_t fromSeconds,
                           std::int64_t toSeconds, MessageColumns columns);

// A LogFiles row.
struct LogFileRow {
    std::uint32_t id = 0;
    std::span<const std::uint8_t> name;         // up to the first zero byte
    std::span<const std::uint8_t> description;  // up to the first zero byte
};

// A message of the all-messages map.
struct MessageMapRow {
    std::uint32_t logFileId = 0;
    std::int32_t type = 0;
    std::int64_t dateTime = 0;
};

// A message as readMessages gives it. `record` holds the type and time; full rows also set:
//   cpuLoad                  CPULoad, limited to 16 bits
//   dumpID                   type 7: DumpID (0 for a one-piece dump stored as a text)
//   argCount, text, args     types 1-5 and 8, and type 7 without a dump: the text is
//                            MessTexts.Message (type 7: up to its first zero byte); args are
//                            the whole argument records ([code][size][payload]) at the start
//                            of the message's own MessArgList, within its first
//                            MaxArgListBytes bytes, and argCount their number. A record that
//                            runs past those bytes ends the list. MessTexts.ArgCount is not
//                            used: it counts the arguments of the message that first stored
//                            the text, not this one's. A row without a stored text has
//                            neither text nor arguments.
//   period .. color          type 6: the PerfStats and PerfCounters values (period and
//                            timeMax limited to 16 bits), counterName PerfCounters.Name up to
//                            its first zero byte
// `size` and `argsSize` stay 0: the caller keeps what it copies.
struct MessageRow {
    StLogMesProps record;
    std::span<const std::uint8_t> text;
    std::span<const std::uint8_t> args;
    std::span<const std::uint8_t> counterName;
};

// How a read ended.
struct ReadEnd {
    enum class Kind {
        Done,           // every row was read (or the file is not open: nothing to read)
        PrepareFailed,  // `error` holds the library's text
        StepFailed,     // `stepResult` holds the step's result; rows before it were handed out
    };
    Kind kind = Kind::Done;
    std::string sql;  // the statement
    std::string error;
    int stepResult = 0;
    // The file was read without the frames of the "-wal" beside it (no private copy could
    // be made): the newest messages may be missing. `file` names it.
    bool newestMayBeMissing = false;
    std::filesystem::path file;

    bool ok() const { return kind == Kind::Done; }
};

// The SQLite URI that opens `file` (made absolute) as an immutable database:
// "file://", the path with every byte but letters, digits, "-._~" and "/" written as %XX,
// then "?immutable=1". Open it with SQLITE_OPEN_URI.
std::string immutableDatabaseUri(const std::filesystem::path& file);

// Removes the "-shm" and "-wal" files beside a WAL database when its "-wal" is empty and
// nothing else has the database open, the way SQLite's last connection does.
void removeIdleWalFiles(const std::filesystem::path& file) noexcept;

class CLogDBReader {
public:
    enum class OpenState {
        Opened,
        Missing,  // no ordinary file at the path: passed over without a word
        Failed,   // openError() tells why
    };

    // Opens `file` read-only (no other open flags). A private copy, when one is needed, is
    // taken from `copies` (not owned; it must outlive the reader) when given.
    CLogDBReader(const std::filesystem::path& file, int busyTimeoutMs,
                 CPrivateCopies* copies = nullptr);

    OpenState state() const { return _state; }
    bool isOpen() const { return _db != nullptr; }
    // The file is read as an immutable file: its first statement could not be run the normal
    // way for want of the right to write beside it.
    bool isImmutable() const { return _immutable; }
    // The file is read from a private copy of it and its "-wal", for the same reason.
    bool readsPrivateCopy() const { return _copy != nullptr; }
    // The library's text of a failed open.
    const std::string& openError() const { return _openError; }

    ReadEnd readLogFiles(const std::function<void(const LogFileRow&)>& onRow);
    ReadEnd readAllMessages(const std::function<void(const MessageMapRow&)>& onRow);
    // The time stays empty when the file holds no message.
    ReadEnd readFirstMessageTime(std::optional<std::int64_t>& time);
    ReadEnd readLastMessageTime(std::optional<std::int64_t>& time);
    ReadEnd readMessages(std::uint32_t logFileId, std::int64_t fromSeconds, std::int64_t toSeconds,
                         MessageColumns columns,
                         const std::function<void(const MessageRow&)>& onRow);

private:
    // Prepares `sql` and hands every result row to onRow(statement), which returns false to
    // stop early. An allocation failure while a row is handled ends the read as if stepping
    // had stopped with that row's result.
    // Until a statement has read anything, a statement that failed for want of the right to
    // write beside the file goes again on an immutable connection.
    ReadEnd _select(std::string_view sql, const std::function<bool(sqlite3_stmt*)>& onRow);
    // One run of the statement; `failure` gets the result code that ended it before any
    // row was handed out (SQLITE_OK otherwise).
    ReadEnd _selectOnce(std::string_view sql, const std::function<bool(sqlite3_stmt*)>& onRow,
                        int& failure);
    // Reads the file without writing beside it: from a private copy when its "-wal" holds
    // frames, else (or when no copy can be made) as an immutable file.
    bool _reopenWithoutWriting();
    bool _openPrivateCopy();
    bool _reopenImmutable();
    ReadEnd _readEdgeTime(std::string_view sql, std::optional<std::int64_t>& time);

    // Closes the connection, then, when `tidy`, removes what a normal read left beside the
    // file.
    struct ReadConnectionCloser {
        std::filesystem::path file;
        bool tidy = true;
        void operator()(sqlite3* db) const noexcept;
    };

    std::filesystem::path _file;
    CPrivateCopies* _copies = nullptr;
    // Holds the copy that _db reads, if any: declared first, so that it goes after _db.
    std::shared_ptr<const CPrivateCopy> _copy;
    std::unique_ptr<sqlite3, ReadConnectionCloser> _db;
    OpenState _state = OpenState::Missing;
    std::string _openError;
    bool _hasRead = false;  // a statement handed out a row or ran to its end
    bool _immutable = false;
    bool _newestMayBeMissing = false;
};

}  // namespace vesk::logdb
