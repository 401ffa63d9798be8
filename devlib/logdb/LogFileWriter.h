// CLogFileWriter: the log file that writes its messages straight into LogDB files, inside the
// logging process (no outside log server takes part).
//
// Callers write through the usual ALogFile operations, which push one StLogMessage per message
// (or per dump piece) into the log file's own pipe (1024 messages) and notify the writer. A task
// on the writers' one-thread pool (normal priority) takes them out in order and stores each into
// the database of its module and day (see CLogDatabases for files, transactions and errors).
// The first write starts the writer; a start that fails (an empty name, module name or version,
// or a module name that would leave its day folder) is tried again at the next write.
//
// A message that cannot be stored is skipped with a line in "Logs/LogDBErrors.txt", and a
// database error costs the open transaction; in both cases the writer goes on with the next
// message. So it does after an exception while it stores a message (no memory, say): that
// message is lost, counted as such and named in the error log. A database that another program
// holds, or that failed a moment ago, is waited for (see CLogDatabases); messages dropped all the
// same are counted in the error log. Messages reach the file within about a second (the commit
// thread), at once through flush(), and at the latest when the last writer of the module ends or
// the program exits.
//
// After the writers' shut-down (closeAll) every write is refused. Messages that the writer
// still holds when it ends, or that the program's exit has to give up, are counted in the
// error log.
//
// A writer is always owned through a shared pointer (make it with create()): its queued tasks
// keep it alive.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logdb/LogMessageStore.h"
#include "devlib/logging/LogFile.h"
#include "devlib/pool/ProcessPoolUser.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vesk {

class CLogFileWriter
    : public ALogFile,
      public AProcessPoolUser<CLogFileWriter, StLogMessage, int, 1, PoolPriorityNormal>,
      public ILogDBProducer,
      public std::enable_shared_from_this<CLogFileWriter> {
    using Processor = AProcessPoolUser<CLogFileWriter, StLogMessage, int, 1, PoolPriorityNormal>;

public:
    static constexpr std::uint32_t PipeCapacity = 1024;

    // An empty module name or version becomes the default, as ALogFile makes it.
    static std::shared_ptr<CLogFileWriter> create(std::string name, bool enabled = true,
                                                  std::string moduleName = {},
                                                  std::string moduleVersion = {});
    // Use create(); the writer must be owned by a shared pointer before its first write.
    CLogFileWriter(std::string name, bool enabled, std::string moduleName,
                   std::string moduleVersion);
    // Commits the module's open transaction; the module's last writer closes its database.
    ~CLogFileWriter() override;

    // The operations that start the writer and notify it. The others (writeDump and the
    // text-only writeMessage) go through these.
    using ALogFile::writeDump;
    using ALogFile::writeMessage;
    bool writeMessage(int type, const char* text, int length, const CLogMesArg* args, int argCount,
                      int format) override;
    bool writeBigDump(const void* data, unsigned size, int format) override;
    bool writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                        int callCount, std::int64_t dataCount, int dataMax, int timeCount,
                        std::uint16_t timeMax) override;
    bool setDescription(const std::string& text) override;

    // Writes a record built by the caller, its time stamp and every member as they are (a
    // program that fills a Logs folder with earlier days, a test of day changes). The
    // record is checked when it is stored, as every other message.
    bool writeRecord(const StLogMessage& record);

    // Waits until every message written before the call is stored, then commits it, so a
    // reader sees it at once. True only when every message that this log file accepted
    // since the previous flush() (or since it was made) is in its database: false when the
    // time-out passed first, and false when any of them was lost: dropped with a failed
    // transaction or while the database was unavailable, refused, or lost to a full queue
    // (a lost-messages marker). The dropped ones are counted in the error log by then.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Every message written so far is stored or counted as dropped (or nothing will be: the
    // writers were shut down).
    bool drained() override;
    // The program ends: messages still on their way are dropped and counted.
    void abandon() override;

    // Where every writer of the process keeps its files: the program directory's "Logs"
    // unless set (a program that fills another installation's folder, tests); a relative
    // folder is taken from the program directory. Commits and closes the open databases.
    static void setLogsFolder(const std::filesystem::path& folder);
    static std::filesystem::path logsFolder();

    // Shuts every writer of the process down: stops the writers' pool, commits every open
    // transaction and closes every database. False when called on the pool's own worker,
    // when there is no pool, or when the pool cannot be stopped. Writers do not store
    // anything afterwards.
    static bool closeAll();

    // The factory that CLogFileUser uses for a log file without the outside log server.
    static std::shared_ptr<ALogFile> makeForLogFileUser(const std::string& name, bool enabled,
                                                        const std::string& moduleName,
                                                        const std::string& moduleVersion);

protected:
    std::shared_ptr<Processor> selfReference() override;
    bool prepare() override;
    bool process(StLogMessage& item, void* payload) override;
    // The message is lost: counted as a loss of this log file, with a line in the error log.
    void processFailed(StLogMessage& item, const char* what) override;

private:
    // Runs start() once it succeeds; false while it fails. False after the writers'
    // shut-down.
    bool _ensureStarted();

    const std::shared_ptr<CLogDatabases> _databases;
    CLogMessageStore _store;
    std::mutex _startMutex;
    std::atomic<bool> _started{false};
    std::mutex _flushMutex;
    std::int64_t _lossesAtFlush = 0;  // the log file's losses when flush() last ended
    bool _attached = false;           // counted among its module's writers
    bool _invalidModuleReported = false;
};

// Makes CLogFileUser create a CLogFileWriter when it is not asked for the proxy.
void registerLogFileWriter();

}  // namespace vesk
