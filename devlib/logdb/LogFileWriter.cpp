#include "devlib/logdb/LogFileWriter.h"

#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logging/LogFileUser.h"

#include <thread>

namespace vesk {

std::shared_ptr<CLogFileWriter> CLogFileWriter::create(std::string name, bool enabled,
                                                       std::string moduleName,
                                                       std::string moduleVersion) {
    return std::make_shared<CLogFileWriter>(std::move(name), enabled, std::move(moduleName),
                                            std::move(moduleVersion));
}

std::shared_ptr<ALogFile> CLogFileWriter::makeForLogFileUser(const std::string& name, bool enabled,
                                                             const std::string& moduleName,
                                                             const std::string& moduleVersion) {
    return create(name, enabled, moduleName, moduleVersion);
}

void registerLogFileWriter() {
    setLogFileWriterFactory(&CLogFileWriter::makeForLogFileUser);
}

CLogFileWriter::CLogFileWriter(std::string name, bool enabled, std::string moduleName,
                               std::string moduleVersion)
    : ALogFile(std::move(name), enabled, std::move(moduleName), std::move(moduleVersion)),
      Processor(getDataPipe(), false),
      _databases(CLogDatabases::instance()),
      _store(LogFileIdentity{this->name(), this->moduleName(), this->moduleVersion()}) {
    getDataPipe()->create(PipeCapacity);
}

CLogFileWriter::~CLogFileWriter() {
    if (!_attached)
        return;
    // No task holds the writer any more: what is still in its pipe will never be stored
    // (the writers were shut down, or a task could not be queued).
    _store.abandon();
    const auto left = std::make_unique<StLogMessage>();
    while (getDataPipe()->pop(*left))
        _databases->drop(_store, *left);
    _databases->detach(moduleName());
}

bool CLogFileWriter::_ensureStarted() {
    const std::shared_ptr<CTaskPool> pool = Processor::pool();
    if (pool && pool->isStopping())
        return false;  // shut down: nothing would store the message
    if (_started.load())
        return true;
    std::lock_guard<std::mutex> lock(_startMutex);
    if (!_started.load() && start())
        _started.store(true);
    return _started.load();
}

bool CLogFileWriter::prepare() {
    if (name().empty() || moduleName().empty() || moduleVersion().empty())
        return false;
    if (!logdb::isValidModuleName(moduleName())) {
        // Reported once: a failed start is tried again at every write.
        if (!_invalidModuleReported)
            _databases->reportError("Ошибка", "Недопустимое имя модуля \"" + moduleName() + "\"");
        _invalidModuleReported = true;
        return false;
    }
    if (!_attached) {
        _databases->attach(moduleName());
        _attached = true;
        _databases->addProducer(std::weak_ptr<ILogDBProducer>(weak_from_this()));
    }
    return true;
}

std::shared_ptr<CLogFileWriter::Processor> CLogFileWriter::selfReference() {
    return weak_from_this().lock();
}

bool CLogFileWriter::process(StLogMessage& item, void* /*payload*/) {
    // A message that cannot be stored costs itself (and a database error its transaction),
    // never the writer: it always goes on.
    _databases->store(_store, item);
    return true;
}

void CLogFileWriter::processFailed(StLogMessage& item, const char* what) {
    _databases->storeThrew(_store, item, what, failedItemCount());
}

bool CLogFileWriter::writeMessage(int type, const char* text, int length, const CLogMesArg* args,
                                  int argCount, int format) {
    if (!isEnabled() || !_ensureStarted())
        return false;
    const bool written = ALogFile::writeMessage(type, text, length, args, argCount, format);
    // Also after a failed write: a lost-messages marker may be waiting.
    notify();
    return written;
}

bool CLogFileWriter::writeBigDump(const void* data, unsigned size, int format) {
    if (!isEnabled() || !_ensureStarted())
        return false;
    const bool written = ALogFile::writeBigDump(data, size, format);
    notify();
    return written;
}

bool CLogFileWriter::writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                                    int callCount, std::int64_t dataCount, int dataMax,
                                    int timeCount, std::uint16_t timeMax) {
    if (!isEnabled() || !_ensureStarted())
        return false;
    const bool written = ALogFile::writePerfStats(counterName, color, period, callCount, dataCount,
                                                  dataMax, timeCount, timeMax);
    notify();
    return written;
}

bool CLogFileWriter::setDescription(const std::string& text) {
    if (!isEnabled() || !_ensureStarted())
        return false;
    const bool written = ALogFile::setDescription(text);
    notify();
    return written;
}

bool CLogFileWriter::writeRecord(const StLogMessage& record) {
    if (!isEnabled() || !_ensureStarted())
        return false;
    StLogMessage copy = record;
    const bool written = _pushRecord(copy);
    notify();
    return written;
}

bool CLogFileWriter::drained() {
    // Ready with an empty pipe: no task is queued or running, so the last message taken out
    // has been stored. A stopped pool stores nothing more.
    if ((isReady() && getDataPipe()->isEmpty(0)) || isHalted())
        return true;
    const std::shared_ptr<CTaskPool> pool = Processor::pool();
    return !pool || pool->isStopping();
}

void CLogFileWriter::abandon() {
    _store.abandon();
}

bool CLogFileWriter::flush(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(_flushMutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (_started.load()) {
        while (!drained()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A commit that fails loses its transaction: counted before the losses are read.
    _databases->commit(moduleName());
    const std::int64_t losses = _store.losses()->count.load();
    const bool whole = losses == _lossesAtFlush;
    _lossesAtFlush = losses;
    return whole;
}

void CLogFileWriter::setLogsFolder(const std::filesystem::path& folder) {
    CLogDatabases::instance()->setLogsFolder(folder);
}

std::filesystem::path CLogFileWriter::logsFolder() {
    return CLogDatabases::instance()->logsFolder();
}

bool CLogFileWriter::closeAll() {
    const std::shared_ptr<CTaskPool> pool = Processor::pool();
    if (!pool || pool->isPoolThread() || !pool->stop())
        return false;
    CLogDatabases::instance()->commitAndCloseAll();
    return true;
}

}  // namespace vesk
