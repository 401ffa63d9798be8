#include "devlib/logdb/LogDatabases.h"

#include "devlib/core/LogMessage.h"
#include "devlib/core/ProgramPaths.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabase.h"
#include "devlib/logdb/LogRetention.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk {

using namespace logdb;

namespace {

std::filesystem::path defaultLogsFolder() {
    return makePathInExeDir(std::string(LogsFolderName));
}

}  // namespace

std::shared_ptr<CLogDatabases> CLogDatabases::instance() {
    static const std::shared_ptr<CLogDatabases> databases = std::make_shared<CLogDatabases>();
    // Registered after the instance is made, so it runs before the instance goes.
    static const bool exitHook = std::atexit(&CLogDatabases::_finishAtExit) == 0;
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
        db->setDay(std::nullopt);
        db->clearFailure();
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
    if (db.users() <= 0) {
        _commitAndClose(db);
        _databases.erase(it);
    }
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
    std::lock_guard<std::mutex> lock(_mutex);
    const std::string& moduleName = logFile.identity().moduleName;
    if (!isValidModuleName(moduleName)) {
        _errors.write("Ошибка", "Недопустимое имя модуля \"" + moduleName + "\"");
        return Outcome::Skipped;
    }
    if (const auto refusal = CLogMessageStore::refusal(message)) {
        _errors.write(refusal->text, refusal->detail);
        return Outcome::Skipped;
    }
    const std::optional<LogDay> day = logDayOf(message.props.dateTime);
    if (!day) {
        _errors.write("Ошибка", "Время лог-сообщения вне допустимого диапазона (" +
                                    std::to_string(message.props.dateTime) + ")");
        return Outcome::Skipped;
    }
    CLogDatabase& db = _database(moduleName);
    if (!_ready(db, moduleName, day->number))
        return Outcome::DatabaseFailed;
    if (!db.inTransaction()) {
        if (!db.beginTransaction()) {
            _fail(db);
            return Outcome::DatabaseFailed;
        }
        _startCommitThread();
    }
    const Outcome outcome = logFile.store(db, message);
    if (outcome == Outcome::DatabaseFailed)
        _fail(db);
    else if (_stopCommits && db.inTransaction())
        db.commitTransaction();  // no commit thread any more: each message commits itself
    return outcome;
}

bool CLogDatabases::_ready(CLogDatabase& db, const std::string& moduleName, std::int64_t day) {
    if (db.day() != day) {
        _commitAndClose(db);
        db.setDay(day);
        db.clearFailure();
        return _openDay(db, moduleName, day);
    }
    if (db.isOpen())
        return true;
    if (db.failed() && db.secondsSinceFailure() < ReopenAfterSeconds) {
        db.countDroppedMessage();
        return false;
    }
    if (db.droppedMessages() > 0)
        _errors.write("Лог-сообщения не записаны, пока БД была недоступна",
                      std::to_string(db.droppedMessages()) + " (" + moduleName + ")");
    db.clearFailure();
    return _openDay(db, moduleName, day);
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
    if (!db.open((folder / databaseFileName(moduleName)).string())) {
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
    db.close();
}

void CLogDatabases::commit(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _databases.find(moduleName);
    if (it != _databases.end() && it->second->isOpen() && it->second->inTransaction())
        it->second->commitTransaction();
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ExitDrainSeconds);
    while (!std::all_of(live.begin(), live.end(), [](const auto& w) { return w->drained(); }) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
            (all || db->transactionAge() > CommitAfterSeconds))
            db->commitTransaction();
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
    for (auto& [module, db] : _databases)
        _commitAndClose(*db);
}

}  // namespace vesk
