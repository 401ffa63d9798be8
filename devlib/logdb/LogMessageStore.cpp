#include "devlib/logdb/LogMessageStore.h"

#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabase.h"

#include <cstring>
#include <initializer_list>

namespace vesk {

using namespace logdb;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text of a message up to its first zero byte, within the bytes that `size` claims.
std::string_view textOf(const StLogMessage& message) {
    const auto used = message.usedText();
    const std::string_view bytes(reinterpret_cast<const char*>(used.data()), used.size());
    return bytes.substr(0, bytes.find('\0'));
}

// One parameter bound: the result code and the text of its error line.
struct Bind {
    int rc;
    const char* errorText;
};

// Whether every parameter was bound; the first that was not writes its line. (The
// parameters of a braced list are bound in their order.)
bool bound(const CLogDatabase& db, std::initializer_list<Bind> binds) {
    for (const Bind& bind : binds)
        if (bind.rc != SQLITE_OK) {
            db.reportBindError(bind.errorText, bind.rc);
            return false;
        }
    return true;
}

std::string typeDetail(std::string_view what, std::int32_t type) {
    return std::string(what) + std::to_string(type) + ").";
}

// A type-7 message that travels in pieces (a one-piece dump of format 5 or more is a text).
bool isDumpPiece(const StLogMesProps& props) {
    return props.type == LogMesDump && !(props.format >= 5 && props.firstPart && props.lastPart);
}

}  // namespace

CLogMessageStore::CLogMessageStore(LogFileIdentity identity)
    : _identity(std::move(identity)),
      _logFileId(logdb::textId(_identity.name)),
      _lostMarker(lostMessagesMarkerText()),
      _cutMarker(cutMessageMarkerText()) {}

std::optional<CLogMessageStore::Refusal> CLogMessageStore::refusal(const StLogMessage& message) {
    const std::int32_t type = message.props.type;
    if (!isKnownLogMesType(type) || type == LogMesDataChunk)
        return Refusal{"Ошибка", typeDetail("Тип лог-сообщения не поддерживается (тип ", type)};
    if (message.props.size == 0 && type != LogMesSeparator && type != LogMesLostMarker &&
        type != LogMesCutMarker)
        return Refusal{"Ошибка", typeDetail("Размер лог-сообщения не указан (тип ", type)};
    if (message.props.size > StLogMessage::TextAreaSize)
        return Refusal{"Ошибка", typeDetail("Размер лог-сообщения больше 4096 байт (тип ", type)};
    return std::nullopt;
}

CLogMessageStore::Outcome CLogMessageStore::store(CLogDatabase& db, const StLogMessage& message) {
    const Outcome outcome = _store(db, message);
    if (outcome == Outcome::Stored) {
        if (isDumpPiece(message.props))
            _collectingDump = false;  // the dump is written
        else if (message.props.type == LogMesLostMarker)
            ++_losses->count;  // messages before the marker were lost to a full queue
    }
    return outcome;
}

int CLogMessageStore::drop(const StLogMessage& message) {
    if (!isDumpPiece(message.props))
        return 1;
    // A dump is counted at its first piece, or at the piece that ends its collecting.
    const bool counts = message.props.firstPart || _collectingDump;
    _collectingDump = false;
    return counts ? 1 : 0;
}

CLogMessageStore::Outcome CLogMessageStore::_store(CLogDatabase& db, const StLogMessage& message) {
    const std::int32_t type = message.props.type;
    if (type == LogMesDescription)
        _description = textOf(message);
    if (!_ensureLogFileRow(db, message))
        return Outcome::DatabaseFailed;
    switch (type) {
        case LogMesLostMarker:
            // Pieces of the dump being collected were among the lost messages.
            _collectingDump = false;
            return _storeText(db, message, LogMesWarning, bytesOf(_lostMarker), {}, 0);
        case LogMesCutMarker:
            return _storeText(db, message, LogMesWarning, bytesOf(_cutMarker), {}, 0);
        case LogMesPerfStats:
            return _storePerfStats(db, message);
        case LogMesDump:
            if (!isDumpPiece(message.props))
                break;  // stored as a text message of type 7
            return _storeDumpPiece(db, message);
        case LogMesDescription:
            return _storeDescription(db, message);
        default:
            break;
    }
    return _storeText(db, message, type, message.usedText(), message.usedArgs(),
                      message.props.argCount);
}

bool CLogMessageStore::_ensureLogFileRow(CLogDatabase& db, const StLogMessage& message) {
    if (_rowSerial == db.openSerial())
        return true;
    const LogDBRowLookup found = db.findRowID(FindLogFileSql, _logFileId);
    if (found.status == LogDBRowLookup::Failed)
        return false;
    if (found.status == LogDBRowLookup::NotFound) {
        SqliteStatement insert = prepareSqlite(db.connection(), InsertLogFileSql);
        const auto bindText = [&](int index, const std::string& text) {
            return ::sqlite3_bind_text(insert.get(), index, text.data(),
                                       static_cast<int>(text.size()), SQLITE_STATIC);
        };
        const bool done =
            insert && ::sqlite3_bind_int(insert.get(), 1, _logFileId) == SQLITE_OK &&
            bindText(2, _identity.name) == SQLITE_OK && bindText(3, _description) == SQLITE_OK &&
            ::sqlite3_bind_int64(insert.get(), 4, message.props.dateTime) == SQLITE_OK &&
            bindText(5, _identity.moduleName) == SQLITE_OK &&
            bindText(6, _identity.moduleVersion) == SQLITE_OK &&
            ::sqlite3_step(insert.get()) == SQLITE_DONE;
        if (!done) {
            db.reportError(
                "Ошибка выполнения SQL-запроса \"" + std::string(InsertLogFileSql) + "\"",
                sqliteErrorText(db.connection()));
            return false;
        }
    }
    _rowSerial = db.openSerial();
    return true;
}

CLogMessageStore::Outcome CLogMessageStore::_storeText(
    CLogDatabase& db, const StLogMessage& message, std::int32_t type,
    std::span<const std::uint8_t> text, std::span<const std::uint8_t> args, std::int32_t argCount) {
    const std::optional<std::int32_t> textId = db.textId(text, argCount);
    if (!textId)
        return Outcome::DatabaseFailed;
    sqlite3_stmt* insert = db.statement(Statement::InsertTextMessage);
    // An empty argument list is an empty BLOB, not NULL.
    static const std::uint8_t noArgs = 0;
    const std::uint8_t* argBytes = args.empty() ? &noArgs : args.data();
    if (!bound(db,
               {
                   {::sqlite3_bind_int(insert, 1, _logFileId),
                    "Ошибка подстановки ID лог-файла в SQL-запрос вставки (err="},
                   {::sqlite3_bind_int(insert, 2, type),
                    "Ошибка подстановки типа лог-сообщения в SQL-запрос вставки (err="},
                   {::sqlite3_bind_int64(insert, 3, message.props.dateTime),
                    "Ошибка подстановки времени лог-сообщения в SQL-запрос вставки (err="},
                   {::sqlite3_bind_int(insert, 4, message.props.cpuLoad),
                    "Ошибка подстановки загрузки процессора в SQL-запрос вставки (err="},
                   {::sqlite3_bind_int(insert, 5, *textId),
                    "Ошибка подстановки ID уник. текста лог-сообщения в SQL-запрос вставки (err="},
                   {::sqlite3_bind_blob(insert, 6, argBytes, static_cast<int>(args.size()),
                                        SQLITE_STATIC),
                    "Ошибка подстановки списка аргументов в SQL-запрос вставки (err="},
               }))
        return Outcome::DatabaseFailed;
    return db.step(insert) ? Outcome::Stored : Outcome::DatabaseFailed;
}

CLogMessageStore::Outcome CLogMessageStore::_storeDumpPiece(CLogDatabase& db,
                                                            const StLogMessage& message) {
    const StLogMesProps& props = message.props;
    if (props.firstPart) {
        if (_dumpBuffer.empty())
            _dumpBuffer.resize(StLogMesProps::MaxDumpSize);
        _dumpSize = 0;
        _collectingDump = true;
    } else if (!_collectingDump) {
        // The dump's first piece was lost (or the dump was refused): nothing to add to.
        return Outcome::Collected;
    }
    const auto piece = message.usedText();
    if (_dumpSize + piece.size() > StLogMesProps::MaxDumpSize) {
        _collectingDump = false;
        db.reportError("Превышен размер большого дампа бинарных данных",
                       "_dumpSize+logMes.props.size <= StLogMesProps::MaxDumpSize");
        return Outcome::Skipped;
    }
    std::memcpy(_dumpBuffer.data() + _dumpSize, piece.data(), piece.size());
    _dumpSize += static_cast<std::uint32_t>(piece.size());
    if (!props.lastPart)
        return Outcome::Collected;

    sqlite3_stmt* insertDump = db.statement(Statement::InsertDump);
    if (!bound(db, {{::sqlite3_bind_int(insertDump, 1, props.format),
                     "Ошибка подстановки формата дампа данных в SQL-запрос вставки (err="},
                    {::sqlite3_bind_int(insertDump, 2, static_cast<int>(_dumpSize)),
                     "Ошибка подстановки размера дампа данных в SQL-запрос вставки (err="},
                    {::sqlite3_bind_blob(insertDump, 3, _dumpBuffer.data(),
                                         static_cast<int>(_dumpSize), SQLITE_STATIC),
                     "Ошибка подстановки дампа данных в SQL-запрос вставки (err="}}))
        return Outcome::DatabaseFailed;
    if (!db.step(insertDump))
        return Outcome::DatabaseFailed;
    const std::int64_t dumpId = ::sqlite3_last_insert_rowid(db.connection());
    if (dumpId == 0) {
        db.reportError("Не удаётся получить ID только что вставленной записи в таблице дампов",
                       "dumpID == 0");
        return Outcome::DatabaseFailed;
    }

    sqlite3_stmt* insert = db.statement(Statement::InsertDumpMessage);
    if (!bound(db, {
                       {::sqlite3_bind_int(insert, 1, _logFileId),
                        "Ошибка подстановки ID лог-файла в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int(insert, 2, props.type),
                        "Ошибка подстановки типа лог-сообщения в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int64(insert, 3, props.dateTime),
                        "Ошибка подстановки времени лог-сообщения в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int64(insert, 4, dumpId),
                        "Ошибка подстановки ID дампа данных в SQL-запрос вставки (err="},
                   }))
        return Outcome::DatabaseFailed;
    return db.step(insert) ? Outcome::Stored : Outcome::DatabaseFailed;
}

CLogMessageStore::Outcome CLogMessageStore::_storePerfStats(CLogDatabase& db,
                                                            const StLogMessage& message) {
    const StLogMesProps& props = message.props;
    const std::string_view name = textOf(message);
    const std::int32_t counterId = logdb::textId(name);
    const LogDBRowLookup found = db.findRowID(FindPerfCounterSql, counterId);
    if (found.status == LogDBRowLookup::Failed)
        return Outcome::DatabaseFailed;
    if (found.status == LogDBRowLookup::NotFound) {
        SqliteStatement insert = prepareSqlite(db.connection(), InsertPerfCounterSql);
        const bool done =
            insert && ::sqlite3_bind_int(insert.get(), 1, counterId) == SQLITE_OK &&
            ::sqlite3_bind_text(insert.get(), 2, name.data(), static_cast<int>(name.size()),
                                SQLITE_STATIC) == SQLITE_OK &&
            ::sqlite3_bind_int(insert.get(), 3, props.color) == SQLITE_OK &&
            ::sqlite3_step(insert.get()) == SQLITE_DONE;
        if (!done) {
            db.reportError(
                "Ошибка выполнения SQL-запроса \"" + std::string(InsertPerfCounterSql) + "\"",
                sqliteErrorText(db.connection()));
            return Outcome::DatabaseFailed;
        }
    }
    // PerfCounters.ID is the table's rowid: the counter's row is addressed by its id.
    sqlite3_stmt* insertStats = db.statement(Statement::InsertPerfStats);
    if (!bound(
            db,
            {
                {::sqlite3_bind_int64(insertStats, 1, counterId),
                 "Ошибка подстановки ID счётчика производительностив SQL-запрос вставки (err="},
                {::sqlite3_bind_int(insertStats, 2, props.period),
                 "Ошибка подстановки времени записи о статистике счётчика производительности в "
                 "SQL-запрос вставки (err="},
                {::sqlite3_bind_int(insertStats, 3, props.callCount),
                 "Ошибка подстановки количества вызовов функции счетчика производительности за "
                 "период "
                 "в SQL-запрос вставки (err="},
                {::sqlite3_bind_int64(insertStats, 4, props.dataCount),
                 "Ошибка подстановки количества обработанных данныхза период в SQL-запрос вставки "
                 "(err="},
                {::sqlite3_bind_int(insertStats, 5, props.dataMax),
                 "Ошибка подстановки максимального размера обработанного«кадра данных» за период в "
                 "SQL-запрос вставки (err="},
                {::sqlite3_bind_int(insertStats, 6, props.timeCount),
                 "Ошибка подстановки общего количества времени обработки«кадров данных» за период "
                 "в "
                 "SQL-запрос вставки (err="},
                {::sqlite3_bind_int(insertStats, 7, props.timeMax),
                 "Ошибка подстановки максимального времени обработки «кадра данных» за период в "
                 "SQL-запрос вставки (err="},
            }))
        return Outcome::DatabaseFailed;
    if (!db.step(insertStats))
        return Outcome::DatabaseFailed;
    const std::int64_t statsId = ::sqlite3_last_insert_rowid(db.connection());
    if (statsId == 0) {
        db.reportError(
            "Не удаётся получить ID только что вставленной записи в таблице статистики "
            "счётчиков производительности (err=0)",
            "counterID == 0");
        return Outcome::DatabaseFailed;
    }

    sqlite3_stmt* insert = db.statement(Statement::InsertPerfMessage);
    if (!bound(db, {
                       {::sqlite3_bind_int(insert, 1, _logFileId),
                        "Ошибка подстановки ID лог-файла в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int(insert, 2, props.type),
                        "Ошибка подстановки типа лог-сообщения в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int64(insert, 3, props.dateTime),
                        "Ошибка подстановки времени лог-сообщения в SQL-запрос вставки (err="},
                       {::sqlite3_bind_int(insert, 4, static_cast<std::int32_t>(statsId)),
                        "Ошибка подстановки ID записи о статистики счётчиков производительности в "
                        "SQL-запрос "
                        "вставки (err="},
                       {::sqlite3_bind_int(insert, 5, props.cpuLoad),
                        "Ошибка подстановки загрузки процессора в SQL-запрос вставки (err="},
                   }))
        return Outcome::DatabaseFailed;
    return db.step(insert) ? Outcome::Stored : Outcome::DatabaseFailed;
}

CLogMessageStore::Outcome CLogMessageStore::_storeDescription(CLogDatabase& db,
                                                              const StLogMessage& message) {
    sqlite3_stmt* update = db.statement(Statement::UpdateDescription);
    const auto text = message.usedText();
    if (!bound(db, {{::sqlite3_bind_blob(update, 1, text.data(), static_cast<int>(text.size()),
                                         SQLITE_STATIC),
                     "Ошибка подстановки описания/аннотации к лог-файлу в SQL-запрос обновления  "
                     "(err="},
                    {::sqlite3_bind_int(update, 2, _logFileId),
                     "Ошибка подстановки ID лог-файла в SQL-запрос обновления  (err="}}))
        return Outcome::DatabaseFailed;
    return db.step(update) ? Outcome::Stored : Outcome::DatabaseFailed;
}

}  // namespace vesk
