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
// message. Messages reach the file within about a second (the commit thread), at once through
// flush(), and at the latest when the last writer of the module ends or the program exits.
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
    // reader sees it at once. False when the time-out passed first.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Every message written so far is stored (or nothing will be: the writer was halted, or
    // the writers were shut down).
    bool drained() override;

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

private:
    // Runs start() once it succeeds; false while it fails.
    bool _ensureStarted();

    const std::shared_ptr<CLogDatabases> _databases;
    CLogMessageStore _store;
    std::mutex _startMutex;
    std::atomic<bool> _started{false};
    bool _attached = false;  // counted among its module's writers
    bool _invalidModuleReported = false;
};

// Makes CLogFileUser create a CLogFileWriter when it is not asked for the proxy.
void registerLogFileWriter();

}  // namespace vesk
