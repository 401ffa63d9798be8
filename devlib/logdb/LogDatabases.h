// CLogDatabases: the process's open LogDB databases, shared by every LogDB writer.
//
// One open database per module (the day's file of that module), one writers' mutex over all
// of them, the commit thread and the error log "Logs/LogDBErrors.txt". Every operation takes
// the writers' mutex for its whole run, so a connection is used by one thread at a time.
//
// Transactions: a message is written inside a transaction begun by the first message after
// the last commit. The commit thread, started by the first transaction of the process, wakes
// every 128 ms and commits every transaction older than one second, so a reader sees a
// message about 1 to 1.13 s after it was stored (earlier when its module changes day). A
// writer's end commits its module's transaction. At program exit (std::exit, or the return
// from main) the writers are given up to ExitDrainSeconds to store what they hold, what they
// still hold then is dropped and counted, and every transaction is committed and every
// database closed.
//
// What store() does with a message that it cannot keep: a message that cannot be stored
// (see CLogMessageStore::refusal, a time stamp with no day, an oversized dump) gets one line
// in the error log and is skipped; the transaction and the other messages stay. After a
// database error the transaction is rolled back (what it held since the last commit is
// lost), the database is closed and opened again at the earliest ReopenAfterSeconds later.
//
// Waiting: a database that another program holds, or that failed a moment ago, is waited
// for. Each statement waits up to CLogDatabase::BusyTimeoutMs while the file is held; a
// message whose database failed waits (without the writers' mutex) for the reopen window to
// pass, and is tried again, for up to databaseWait() of wall time in all. A message that
// waited that long is dropped, and so is every later message of the module while the
// database stays unavailable (tried again once per reopen window); once it works again,
// messages wait again. After a commit the module's next transaction begins CommitPauseMs
// later at the earliest, so that another program waiting for the same file gets its turn.
//
// Counting: every message that is dropped (with a rolled-back transaction, while the
// database is unavailable, or given up when its log file closes or the program ends) is
// added to its log file's losses (LogFileLosses) and to its module's count, which goes into
// the error log as one line per module and reason, with the number and the module name:
//     "Лог-сообщения не записаны, пока БД была недоступна: <n> (<module>)"
//     "Лог-сообщения не записаны до закрытия лог-файла: <n> (<module>)"
// at the latest when a writer of the module ends, flush() commits, or the program exits.
// A refused message (its own line), a message whose storing threw (its own line) and a
// stored lost-messages marker count as losses of the log file only.
//
// Files: <Logs>/<day folder>/<module>.ldb, the day being the local date of the message and
// the module name in the file system's characters (see platform/FileNames.h). A
// message of another date than the open file's (not only another day of the month) commits
// and closes the file and opens that date's file. When no module has a file of an older day
// open, the clean-up of old day folders runs first (see LogRetention.h). Closing a file (a
// day change, the module's last writer ending, the exit) moves its "-wal" into it first,
// even while readers have it open, so the file alone holds every committed message; that may
// wait up to CLogDatabase::BusyTimeoutMs for a reader still reading older frames.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogMessageStore.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

class CLogDatabase;

// A writer as the program's exit sees it.
class ILogDBProducer {
public:
    virtual ~ILogDBProducer() = default;
    // Everything written so far is stored (or counted as dropped).
    virtual bool drained() = 0;
    // The program ends: drop the messages still on their way instead of storing them.
    virtual void abandon() = 0;
};

class CLogDatabases {
public:
    // Period of the commit thread and the age at which it commits a transaction.
    static constexpr int CommitWakeMs = 128;
    static constexpr float CommitAfterSeconds = 1.0f;
    // A database that failed is opened again at the earliest this long after the failure.
    static constexpr float ReopenAfterSeconds = 1.0f;
    // A module's next transaction begins at the earliest this long after its last commit.
    static constexpr int CommitPauseMs = 16;
    // How long a message waits for a database that failed, unless set.
    static constexpr std::chrono::milliseconds DefaultDatabaseWait{10000};
    // How long the exit waits for the writers to store the messages they hold, and then for
    // them to drop what is left.
    static constexpr int ExitDrainSeconds = 5;

    // The process's instance, made on first use. It outlives every writer (each holds a
    // reference) and commits everything at program exit.
    static std::shared_ptr<CLogDatabases> instance();

    CLogDatabases();
    // Commits every open transaction, closes every database and ends the commit thread.
    ~CLogDatabases();
    CLogDatabases(const CLogDatabases&) = delete;
    CLogDatabases& operator=(const CLogDatabases&) = delete;

    // The Logs folder: the program directory's "Logs" unless set. Setting it commits and
    // closes every open database; later messages open their files under the new folder. An
    // empty path goes back to the program directory's.
    void setLogsFolder(std::filesystem::path folder);
    std::filesystem::path logsFolder() const;

    // A writer of the module comes alive, or ends. The end commits the module's transaction;
    // the last writer's end closes its database.
    void attach(const std::string& moduleName);
    void detach(const std::string& moduleName);

    // Stores one message of a log file into its module's database of the message's day,
    // waiting for the database as described above. Dropped without any database work once
    // the log file is abandoned.
    CLogMessageStore::Outcome store(CLogMessageStore& logFile, const StLogMessage& message);
    // A message of the log file that will never be stored (its log file closes): counted.
    void drop(CLogMessageStore& logFile, const StLogMessage& message);
    // Storing the message threw (what: the exception's text, null when it was not a standard
    // exception); it is the `failures`-th of its log file. It counts as a loss of the log file
    // and gets a line in the error log, the first ten and then one in a thousand.
    void storeThrew(CLogMessageStore& logFile, const StLogMessage& message, const char* what,
                    std::uint64_t failures);

    // Commits the module's open transaction now and writes the lines of its dropped
    // messages.
    void commit(const std::string& moduleName);

    // How long a message waits for a database that failed (DefaultDatabaseWait).
    void setDatabaseWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds databaseWait() const;

    // A writer that the exit waits for.
    void addProducer(std::weak_ptr<ILogDBProducer> producer);

    // Writes a line into the error log (under the writers' mutex).
    void reportError(std::string_view text, std::string_view detail);

    // Ends the commit thread after a last pass that commits every open transaction, then
    // closes every database. Later messages open their databases again and are committed
    // each at once. Used by the writers' shut-down and at program exit.
    void commitAndCloseAll();

    // Whether the commit thread runs (started by the first transaction).
    bool commitThreadRunning() const;

private:
    // Whether a module's database can take a message now.
    struct Readiness {
        enum State {
            Ready,        // open on the day, a transaction begun
            Pause,        // a commit just now: try again after `wait`
            Wait,         // failed: try again after `wait`
            Unavailable,  // failed, and messages are dropped until it works again
        };
        State state = Ready;
        std::chrono::milliseconds wait{0};
    };

    // The exit: the writers store what they hold, everything is committed and closed.
    static void _finishAtExit();
    CLogDatabase& _database(const std::string& moduleName);
    // Opens the module's file of the day (creating the day folder), after the clean-up when
    // no module has an older day open.
    bool _openDay(CLogDatabase& db, const std::string& moduleName, std::int64_t day);
    // Opens the module's database on the message's day and begins a transaction.
    Readiness _ready(CLogDatabase& db, const std::string& moduleName, std::int64_t day);
    static Readiness _afterFailure(const CLogDatabase& db);
    // Counts a message that will not be stored.
    static void _countDropped(CLogDatabase& db, CLogMessageStore& logFile,
                              const StLogMessage& message, bool abandoned);
    // Writes the lines of the module's messages that were dropped and not yet reported.
    void _reportLosses(CLogDatabase& db, const std::string& moduleName);
    // The failure path: rollback, close; the day stays and the database is opened again by
    // a later message.
    void _fail(CLogDatabase& db);
    void _commitAndClose(CLogDatabase& db);
    void _startCommitThread();
    void _commitThreadMain();
    void _commitPass(bool all);
    void _stopCommitThread();

    mutable std::mutex _mutex;
    std::map<std::string, std::unique_ptr<CLogDatabase>> _databases;
    std::filesystem::path _logsFolder;
    CLogDBErrorLog _errors;
    std::chrono::milliseconds _databaseWait = DefaultDatabaseWait;

    std::mutex _producersMutex;
    std::vector<std::weak_ptr<ILogDBProducer>> _producers;

    std::thread _commitThread;
    std::condition_variable _commitWake;
    bool _stopCommits = false;
};

}  // namespace vesk
