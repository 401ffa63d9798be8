#include "devlib/logdb/LogDatabases.h"

#include "devlib/core/FaultLines.h"
#include "devlib/core/LogMessage.h"
#include "devlib/core/ProgramPaths.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabase.h"
#include "devlib/logdb/LogRetention.h"
#include "devlib/logdb/LogRetentionSettings.h"
#include "devlib/logdb/LogsFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk {

using namespace logdb;

namespace {

std::filesystem::path defaultLogsFolder() {
    return makePathInExeDir(std::string(LogsFolderName));
}

std::chrono::milliseconds wholeMs(double ms) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::max(ms, 0.0))));
}

}  // namespace

std::shared_ptr<CLogDatabases> CLogDatabases::instance() {
    static const std::shared_ptr<CLogDatabases> databases = std::make_shared<CLogDatabases>();
    // Registered after the instance is made, so it runs before the instance goes; and after
    // the settings reader is ready, so that the clean-up of a day change at the exit reads
    // logs.cfg as at any other time.
    static const bool exitHook = (CLogRetentionSettingsFile::prepareForExit(),
                                  std::atexit(&CLogDatabases::_finishAtExit) == 0);
    (void)exitHook;
    return databases;
}

CLogDatabases::CLogDatabases()
    : _logsFolder(defaultLogsFolder()), _errors(_logsFolder / ErrorLogFileName) {}

CLogDatabases::~CLogDatabases() {
    commitAndCloseAll();
}

void CLogDatabases::setLogsFolder(std::filesystem::path folder) {
    if (folder.empty())
        folder = defaultLogsFolder();
    else if (folder.is_relative())
        // Relative to the program directory, where the settings file is looked for as well:
        // day folders taken from the current directory while logs.cfg came from the program
        // directory made the clean-up see no DBVersion and remove every earlier day.
        folder = makePathInExeDir(folder.string());
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [module, db] : _databases) {
        _commitAndClose(*db);
        _reportLosses(*db, module);
        db->setDay(std::nullopt);
        db->clearFailure();
        db->setUnavailable(false);
    }
    _logsFolder = std::move(folder);
    _errors = CLogDBErrorLog(_logsFolder / ErrorLogFileName);
}

std::filesystem::path CLogDatabases::logsFolder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _logsFolder;
}

void CLogDatabases::attach(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(_mutex);
    _database(moduleName).addUser();
}

void CLogDatabases::detach(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _databases.find(moduleName);
    if (it == _databases.end())
        return;
    CLogDatabase& db = *it->second;
    db.removeUser();
    if (db.inTransaction())
        db.commitTransaction();
    if (db.users() <= 0)
        _commitAndClose(db);
    _reportLosses(db, moduleName);
    if (db.users() <= 0)
        _databases.erase(it);
}

CLogDatabase& CLogDatabases::_database(const std::string& moduleName) {
    auto& slot = _databases[moduleName];
    if (!slot)
        slot = std::make_unique<CLogDatabase>(_errors);
    return *slot;
}

CLogMessageStore::Outcome CLogDatabases::store(CLogMessageStore& logFile,
                                               const StLogMessage& message) {
    using Outcome = CLogMessageStore::Outcome;
    std::unique_lock<std::mutex> lock(_mutex);
    const std::string& moduleName = logFile.identity().moduleName;
    const auto refuse = [&](std::string_view text, std::string_view detail) {
        _errors.write(text, detail);
        ++logFile.losses()->count;
        return Outcome::Skipped;
    };
    if (!isValidModuleName(moduleName))
        return refuse("Ошибка", "Недопустимое имя модуля \"" + moduleName + "\"");
    if (const auto refusal = CLogMessageStore::refusal(message))
        return refuse(refusal->text, refusal->detail);
    const std::optional<LogDay> day = logDayOf(message.props.dateTime);
    if (!day)
        return refuse("Ошибка", "Время лог-сообщения вне допустимого диапазона (" +
                                    std::to_string(message.props.dateTime) + ")");

    const auto giveUpAt = std::chrono::steady_clock::now() + _databaseWait;
    CLogDatabase* db = nullptr;
    for (;;) {
        // Looked up again after every wait: the table may have changed meanwhile.
        db = &_database(moduleName);
        if (logFile.abandoned()) {
            _countDropped(*db, logFile, message, true);
            return Outcome::Dropped;
        }
        const Readiness ready = _ready(*db, moduleName, day->number);
        if (ready.state == Readiness::Ready)
            break;
        if (ready.state == Readiness::Unavailable ||
            (ready.state == Readiness::Wait &&
             std::chrono::steady_clock::now() + ready.wait > giveUpAt)) {
            db->setUnavailable(true);
            _countDropped(*db, logFile, message, false);
            return Outcome::Dropped;
        }
        lock.unlock();
        std::this_thread::sleep_for(ready.wait);
        lock.lock();
    }
    const Outcome outcome = logFile.store(*db, message);
    switch (outcome) {
        case Outcome::Stored:
            db->noteInTransaction(logFile.losses());
            break;
        case Outcome::Skipped:
            ++logFile.losses()->count;
            break;
        case Outcome::DatabaseFailed:
            _countDropped(*db, logFile, message, false);
            _fail(*db);
            break;
        default:
            break;
    }
    if (_stopCommits && db->inTransaction())
        db->commitTransaction();  // no commit thread any more: each message commits itself
    return outcome;
}

void CLogDatabases::drop(CLogMessageStore& logFile, const StLogMessage& message) {
    std::lock_guard<std::mutex> lock(_mutex);
    _countDropped(_database(logFile.identity().moduleName), logFile, message, true);
}

void CLogDatabases::storeThrew(CLogMessageStore& logFile, const StLogMessage& message,
                               const char* what, std::uint64_t failures) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Gives up the dump that the message belongs to, if any.
    logFile.losses()->count += logFile.drop(message);
    if (isFaultLineDue(failures))
        _errors.write("CLogFileWriter::process -> Исключение при записи лог-сообщения",
                      std::string(what != nullptr ? what : "нестандартное исключение") +
                          " (всего: " + std::to_string(failures) + ")");
}

void CLogDatabases::_countDropped(CLogDatabase& db, CLogMessageStore& logFile,
                                  const StLogMessage& message, bool abandoned) {
    const int count = logFile.drop(message);
    logFile.losses()->count += count;
    if (abandoned)
        db.addAbandoned(count);
    else
        db.addDropped(count);
}

CLogDatabases::Readiness CLogDatabases::_afterFailure(const CLogDatabase& db) {
    if (db.unavailable())
        return {Readiness::Unavailable, {}};
    return {Readiness::Wait, wholeMs(ReopenAfterSeconds * 1000.0)};
}

CLogDatabases::Readiness CLogDatabases::_ready(CLogDatabase& db, const std::string& moduleName,
                                               std::int64_t day) {
    if (db.day() != day) {
        _commitAndClose(db);
        db.setDay(day);
        db.clearFailure();
        if (!_openDay(db, moduleName, day))
            return _afterFailure(db);
    } else if (!db.isOpen()) {
        if (db.failed()) {
            // Wall time: the window passes while the message waits, not while messages are
            // taken out of the queue.
            const double remainingMs = (ReopenAfterSeconds - db.secondsSinceFailure()) * 1000.0;
            if (remainingMs > 0) {
                if (db.unavailable())
                    return {Readiness::Unavailable, {}};
                return {Readiness::Wait, wholeMs(remainingMs)};
            }
        }
        db.clearFailure();
        if (!_openDay(db, moduleName, day))
            return _afterFailure(db);
    }
    if (!db.inTransaction()) {
        // Only while the commit thread runs: without it every message commits itself.
        const std::optional<double> sinceCommit = db.msSinceCommit();
        if (!_stopCommits && sinceCommit && *sinceCommit < CommitPauseMs)
            return {Readiness::Pause, wholeMs(CommitPauseMs - *sinceCommit)};
        if (!db.beginTransaction()) {
            _fail(db);
            return _afterFailure(db);
        }
        _startCommitThread();
    }
    // Working (again): the messages dropped meanwhile are counted in the error log.
    db.setUnavailable(false);
    _reportLosses(db, moduleName);
    return {Readiness::Ready, {}};
}

void CLogDatabases::_reportLosses(CLogDatabase& db, const std::string& moduleName) {
    if (const std::int64_t dropped = db.takeUnreportedDropped(); dropped > 0)
        _errors.write("Лог-сообщения не записаны, пока БД была недоступна",
                      std::to_string(dropped) + " (" + moduleName + ")");
    if (const std::int64_t abandoned = db.takeUnreportedAbandoned(); abandoned > 0)
        _errors.write("Лог-сообщения не записаны до закрытия лог-файла",
                      std::to_string(abandoned) + " (" + moduleName + ")");
}

bool CLogDatabases::_openDay(CLogDatabase& db, const std::string& moduleName, std::int64_t day) {
    bool olderDayOpen = false;
    for (const auto& [module, other] : _databases)
        if (other->day() && *other->day() != day)
            olderDayOpen = true;
    if (!olderDayOpen)
        cleanUpLogsFolder(_logsFolder, day, _errors);

    const auto folder = _logsFolder / dayFolderName(*logDayFromNumber(day));
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            _errors.write("Ошибка создания папки \"" + folder.string() + "\"", error.message());
            _fail(db);
            return false;
        }
    }
    // The module name is 1251; the file system names the file in its own way.
    if (!db.open(moduleDatabaseFile(folder, moduleName).string())) {
        _fail(db);
        return false;
    }
    return true;
}

void CLogDatabases::_fail(CLogDatabase& db) {
    db.rollbackTransaction();
    db.close();
    db.noteFailure();
}

void CLogDatabases::_commitAndClose(CLogDatabase& db) {
    if (db.isOpen() && db.inTransaction())
        db.commitTransaction();
    // SQLite's last connection moves the "-wal" into the file only when no other connection,
    // a reader's included, has the file open at that moment; else the newest messages would
    // stay in the "-wal" alone, and a copy of the file without it would lack them.
    if (db.isOpen() && !db.inTransaction())
        db.checkpoint();
    db.close();
}

void CLogDatabases::commit(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _databases.find(moduleName);
    if (it == _databases.end())
        return;
    if (it->second->isOpen() && it->second->inTransaction())
        it->second->commitTransaction();
    _reportLosses(*it->second, moduleName);
}

void CLogDatabases::setDatabaseWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(_mutex);
    _databaseWait = wait;
}

std::chrono::milliseconds CLogDatabases::databaseWait() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _databaseWait;
}

void CLogDatabases::addProducer(std::weak_ptr<ILogDBProducer> producer) {
    std::lock_guard<std::mutex> lock(_producersMutex);
    std::erase_if(_producers, [](const auto& p) { return p.expired(); });
    _producers.push_back(std::move(producer));
}

void CLogDatabases::_finishAtExit() {
    const std::shared_ptr<CLogDatabases> self = instance();
    std::vector<std::shared_ptr<ILogDBProducer>> live;
    {
        std::lock_guard<std::mutex> lock(self->_producersMutex);
        for (const auto& producer : self->_producers)
            if (auto writer = producer.lock())
                live.push_back(std::move(writer));
    }
    const auto drainFor = [&](std::chrono::seconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (!std::all_of(live.begin(), live.end(), [](const auto& w) { return w->drained(); }) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    drainFor(std::chrono::seconds(ExitDrainSeconds));
    // What is left is dropped and counted rather than lost without a word.
    for (const auto& writer : live)
        if (!writer->drained())
            writer->abandon();
    drainFor(std::chrono::seconds(ExitDrainSeconds));
    self->commitAndCloseAll();
    // Writers are let go here; one that its last task still holds ends later on the pool's
    // worker (the pool allows that, also after the exit has let go of it).
}

void CLogDatabases::reportError(std::string_view text, std::string_view detail) {
    std::lock_guard<std::mutex> lock(_mutex);
    _errors.write(text, detail);
}

void CLogDatabases::_startCommitThread() {
    if (_commitThread.joinable() || _stopCommits)
        return;
    _commitThread = std::thread([this] { _commitThreadMain(); });
}

bool CLogDatabases::commitThreadRunning() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _commitThread.joinable() && !_stopCommits;
}

void CLogDatabases::_commitThreadMain() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _commitPass(_stopCommits);
        if (_stopCommits)
            return;
        _commitWake.wait_for(lock, std::chrono::milliseconds(CommitWakeMs),
                             [this] { return _stopCommits; });
    }
}

void CLogDatabases::_commitPass(bool all) {
    for (auto& [module, db] : _databases)
        if (db->isOpen() && db->inTransaction() &&
            (all || db->transactionAge() > CommitAfterSeconds)) {
            db->commitTransaction();
            // A commit that failed lost its transaction: counted at once.
            _reportLosses(*db, module);
        }
}

void CLogDatabases::_stopCommitThread() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopCommits = true;
    }
    _commitWake.notify_all();
    if (_commitThread.joinable() && _commitThread.get_id() != std::this_thread::get_id())
        _commitThread.join();
}

void CLogDatabases::commitAndCloseAll() {
    _stopCommitThread();
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [module, db] : _databases) {
        _commitAndClose(*db);
        _reportLosses(*db, module);
    }
}

}  // namespace vesk
