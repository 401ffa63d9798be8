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
// from main) the writers are given up to ExitDrainSeconds to store what they hold, then every
// transaction is committed and every database closed.
//
// What store() does with a message that it cannot keep: a message that cannot be stored
// (see CLogMessageStore::refusal, a time stamp with no day, an oversized dump) gets one line
// in the error log and is skipped; the transaction and the other messages stay. After a
// database error the transaction is rolled back (what it held since the last commit is lost
// and was reported by the error's line), the database is closed and opened again by the
// next message, at most once a second; messages that arrive while it cannot be opened are
// dropped and their number reported. The writer always goes on.
//
// Files: <Logs>/<day folder>/<module>.ldb, the day being the local date of the message. A
// message of another date than the open file's (not only another day of the month) commits
// and closes the file and opens that date's file. When no module has a file of an older day
// open, the clean-up of old day folders runs first (see LogRetention.h).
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
    // Everything written so far is stored.
    virtual bool drained() = 0;
};

class CLogDatabases {
public:
    // Period of the commit thread and the age at which it commits a transaction.
    static constexpr int CommitWakeMs = 128;
    static constexpr float CommitAfterSeconds = 1.0f;
    // A database that failed is opened again at the earliest this long after the failure.
    static constexpr float ReopenAfterSeconds = 1.0f;
    // How long the exit waits for the writers to store the messages they hold.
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

    // Stores one message of a log file into its module's database of the message's day.
    CLogMessageStore::Outcome store(CLogMessageStore& logFile, const StLogMessage& message);

    // Commits the module's open transaction now.
    void commit(const std::string& moduleName);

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
    // The exit: the writers store what they hold, everything is committed and closed.
    static void _finishAtExit();
    CLogDatabase& _database(const std::string& moduleName);
    // Opens the module's file of the day (creating the day folder), after the clean-up when
    // no module has an older day open.
    bool _openDay(CLogDatabase& db, const std::string& moduleName, std::int64_t day);
    // Makes sure the module's database is open on the message's day; false when it is not.
    bool _ready(CLogDatabase& db, const std::string& moduleName, std::int64_t day);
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

    std::mutex _producersMutex;
    std::vector<std::weak_ptr<ILogDBProducer>> _producers;

    std::thread _commitThread;
    std::condition_variable _commitWake;
    bool _stopCommits = false;
};

}  // namespace vesk
