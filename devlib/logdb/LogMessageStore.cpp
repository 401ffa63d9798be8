/*
 * Turns the messages of one log file into rows of an open LogDB database through SQLite
 * statements. store() first makes sure that the log file has its own row in the open file, then
 * chooses a path by message type: plain text, dump pieces gathered in a buffer until the last one
 * arrives, counter statistics, or a change of the description. The text, dump and statistics paths
 * get the id of their detail first and end in insertMessage(), which refers to it. A message
 * should pass refusal() before store(), and goes to drop() after DatabaseFailed; _collectingDump
 * links these calls, so that a dump in pieces is counted once.
 */
#include "devlib/logdb/LogMessageStore.h"

#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabase.h"

#include <algorithm>
#include <array>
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
    // Without a zero byte find() gives npos, and substr() then keeps the whole text. The result
    // points into the message and must not outlive it.
    return bytes.substr(0, bytes.find('\0'));
}

// A value for one parameter of a writer's statement, bound as the format says (32-bit or
// 64-bit integer, or a BLOB of exactly its bytes), and the start of the line written when
// it cannot be bound (the result code and ")" follow).
struct Param {
    enum class Kind { Int32, Int64, Blob };

    // Needed by the fixed array in insertMessage(), whose unused slots are default-made and never
    // bound.
    Param() = default;
    Param(std::int32_t value, const char* errorText)
        : kind(Kind::Int32), number(value), errorText(errorText) {}
    Param(std::int64_t value, const char* errorText)
        : kind(Kind::Int64), number(value), errorText(errorText) {}
    // Keeps a view, not a copy: the bytes must stay in place until the statement has run.
    Param(std::span<const std::uint8_t> value, const char* errorText)
        : kind(Kind::Blob), bytes(value), errorText(errorText) {}

    Kind kind = Kind::Int32;
    // Holds both integer widths; an Int32 value came from 32 bits, so the narrowing cast in
    // bindParam() loses nothing.
    std::int64_t number = 0;
    std::span<const std::uint8_t> bytes;
    const char* errorText = "";
};

int bindParam(sqlite3_stmt* statement, int index, const Param& param) {
    switch (param.kind) {
        case Param::Kind::Int32:
            return ::sqlite3_bind_int(statement, index, static_cast<int>(param.number));
        case Param::Kind::Int64:
            return ::sqlite3_bind_int64(statement, index, param.number);
        case Param::Kind::Blob: {
            // An empty BLOB stays an empty BLOB, not NULL.
            static const std::uint8_t noBytes = 0;
            // SQLite binds NULL for a null data pointer, which an empty span may have. The address
            // of a static byte with length 0 avoids that.
            const std::uint8_t* bytes = param.bytes.empty() ? &noBytes : param.bytes.data();
            // SQLITE_STATIC makes SQLite use the caller's bytes without copying them. That holds
            // here because run() binds and steps within one call, while the caller's data is still
            // alive.
            return ::sqlite3_bind_blob(statement, index, bytes,
                                       static_cast<int>(param.bytes.size()), SQLITE_STATIC);
        }
    }
    // Reached only with a kind outside the enum; run() then treats it as a failed binding.
    return SQLITE_MISUSE;
}

// Binds the values to ?1, ?2, ... and runs the statement. Every value is bound before the
// first that could not be writes its line. False when a value was not bound or the
// statement failed (its line written).
bool run(CLogDatabase& db, sqlite3_stmt* statement, std::span<const Param> params) {
    const Param* failed = nullptr;
    int failedRc = SQLITE_OK;
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] goes to ?1.
        const int rc = bindParam(statement, static_cast<int>(i + 1), params[i]);
        if (rc != SQLITE_OK && failed == nullptr) {
            failed = &params[i];
            failedRc = rc;
        }
    }
    // The statement is not run with a value missing, or the row would take whatever that parameter
    // held before.
    if (failed != nullptr) {
        db.reportBindError(failed->errorText, failedRc);
        return false;
    }
    return db.step(statement);
}

// Lets callers list the values in braces. The span refers to the list's own array, which lives
// until the call returns, so it covers both binding and stepping.
bool run(CLogDatabase& db, sqlite3_stmt* statement, std::initializer_list<Param> params) {
    return run(db, statement, std::span<const Param>(params.begin(), params.size()));
}

// A Messages row: its log file, type and time, then the statement's other columns.
bool insertMessage(CLogDatabase& db, Statement statement, std::int32_t logFileId, std::int32_t type,
                   std::int64_t dateTime, std::initializer_list<Param> columns) {
    constexpr std::size_t Head = 3;
    // Eight slots: the three common columns and room for up to five more. Their order must match
    // ?1, ?2, ?3 of each statement passed in.
    std::array<Param, 8> params = {{
        {logFileId, "Ошибка подстановки ID лог-файла в SQL-запрос вставки (err="},
        {type, "Ошибка подстановки типа лог-сообщения в SQL-запрос вставки (err="},
        {dateTime, "Ошибка подстановки времени лог-сообщения в SQL-запрос вставки (err="},
    }};
    // The copy is bounded by the slots left after the head. A text message brings 3 columns, so
    // count is 6 and the last two slots stay outside the span given to run().
    const std::size_t count = Head + std::min(columns.size(), params.size() - Head);
    std::copy_n(columns.begin(), count - Head, params.begin() + Head);
    return run(db, db.statement(statement), std::span<const Param>(params.data(), count));
}

CLogMessageStore::Outcome outcomeOf(bool stored) {
    return stored ? CLogMessageStore::Outcome::Stored : CLogMessageStore::Outcome::DatabaseFailed;
}

// Closes the bracket that `what` leaves open: type 12 ends the line with "12).".
std::string typeDetail(std::string_view what, std::int32_t type) {
    return std::string(what) + std::to_string(type) + ").";
}

// A type-7 message that travels in pieces (a one-piece dump of format 5 or more is a text).
bool isDumpPiece(const StLogMesProps& props) {
    // Format 5 with both firstPart and lastPart set gives false and is stored as text. Format 5
    // without lastPart, or format 4 in a single piece, gives true and goes through the dump
    // buffer.
    return props.type == LogMesDump && !(props.format >= 5 && props.firstPart && props.lastPart);
}

}  // namespace

// Members are initialised in the order of their declaration, so _identity is filled before
// _logFileId is computed from its name. Keep _identity declared first.
CLogMessageStore::CLogMessageStore(LogFileIdentity identity)
    : _identity(std::move(identity)),
      _logFileId(logdb::textId(_identity.name)),
      _lostMarker(lostMessagesMarkerText()),
      _cutMarker(cutMessageMarkerText()) {}

// The type is checked first, so the size rules see only types that can be stored. A size equal to
// TextAreaSize is still accepted.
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
    // The collecting flag is cleared only on success. After a database failure on the last piece
    // it is still set, and that is how drop() knows that this dump has yet to be counted.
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
    // Later pieces now find no open dump: _storeDumpPiece() ignores them and drop() returns 0. A
    // three-piece dump lost at its second piece thus gives 1, then 0, and counts as one message.
    _collectingDump = false;
    return counts ? 1 : 0;
}

CLogMessageStore::Outcome CLogMessageStore::_store(CLogDatabase& db, const StLogMessage& message) {
    const std::int32_t type = message.props.type;
    // Remembered before the row is ensured, so that a LogFiles row made for this very message
    // already has the new text. It is kept even if the database work below fails, and serves the
    // next file as well.
    if (type == LogMesDescription)
        _description = textOf(message);
    if (!_ensureLogFileRow(db, message))
        return Outcome::DatabaseFailed;
    switch (type) {
        case LogMesLostMarker:
            // Pieces of the dump being collected were among the lost messages.
            _collectingDump = false;
            // Stored as a warning with the fixed marker text and no arguments; time and processor
            // load still come from the message. The loss itself is counted in store(), once this
            // row is written.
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
    // The common path keeps the message's own type, text and arguments. A separator of size 0 also
    // comes here and is stored with an empty text.
    return _storeText(db, message, type, message.usedText(), message.usedArgs(),
                      message.props.argCount);
}

bool CLogMessageStore::_ensureLogFileRow(CLogDatabase& db, const StLogMessage& message) {
    // An unset _rowSerial never equals a serial, so the first message always goes on to the
    // lookup. Later messages for the same opened database stop here.
    if (_rowSerial == db.openSerial())
        return true;
    const LogDBRowLookup found = db.findRowID(FindLogFileSql, _logFileId);
    if (found.status == LogDBRowLookup::Failed)
        return false;
    // A row that is already in the file, for example from an earlier run on the same day, is left
    // as it is.
    if (found.status == LogDBRowLookup::NotFound) {
        SqliteStatement insert = prepareSqlite(db.connection(), InsertLogFileSql);
        // The bound strings are members of the store and outlive the step below, so SQLite need
        // not copy them.
        const auto bindText = [&](int index, const std::string& text) {
            return ::sqlite3_bind_text(insert.get(), index, text.data(),
                                       static_cast<int>(text.size()), SQLITE_STATIC);
        };
        // The chain stops at the first failure, so the insert runs only with a prepared statement
        // and all six values bound. The row's time is that of the message that first needed it.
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
    // Set only once the row is known to exist; after a failure the next message tries again.
    _rowSerial = db.openSerial();
    return true;
}

CLogMessageStore::Outcome CLogMessageStore::_storeText(
    CLogDatabase& db, const StLogMessage& message, std::int32_t type,
    std::span<const std::uint8_t> text, std::span<const std::uint8_t> args, std::int32_t argCount) {
    // The text goes in by id, while the arguments stay in the message's own row. The type is a
    // separate parameter because markers are stored under another type than they arrive with.
    const std::optional<std::int32_t> textId = db.textId(text, argCount);
    if (!textId)
        return Outcome::DatabaseFailed;
    return outcomeOf(insertMessage(
        db, Statement::InsertTextMessage, _logFileId, type, message.props.dateTime,
        {{std::int32_t{message.props.cpuLoad},
          "Ошибка подстановки загрузки процессора в SQL-запрос вставки (err="},
         {*textId, "Ошибка подстановки ID уник. текста лог-сообщения в SQL-запрос вставки (err="},
         {args, "Ошибка подстановки списка аргументов в SQL-запрос вставки (err="}}));
}

CLogMessageStore::Outcome CLogMessageStore::_storeDumpPiece(CLogDatabase& db,
                                                            const StLogMessage& message) {
    const StLogMesProps& props = message.props;
    // A first piece starts a new dump, whatever was gathered before. A dump of one piece has both
    // flags set and passes through the whole method in one call.
    if (props.firstPart) {
        // Later pieces are accepted only after a first one, so the buffer has its full size before
        // any copy.
        if (_dumpBuffer.empty())
            _dumpBuffer.resize(StLogMesProps::MaxDumpSize);
        _dumpSize = 0;
        _collectingDump = true;
    } else if (!_collectingDump) {
        // The dump's first piece was lost (or the dump was refused): nothing to add to.
        return Outcome::Collected;
    }
    const auto piece = message.usedText();
    // Tested before the copy, as the buffer never grows. A dump of exactly MaxDumpSize bytes still
    // fits; once a dump is refused, its remaining pieces are ignored.
    if (_dumpSize + piece.size() > StLogMesProps::MaxDumpSize) {
        _collectingDump = false;
        db.reportError("Превышен размер большого дампа бинарных данных",
                       "_dumpSize+logMes.props.size <= StLogMesProps::MaxDumpSize");
        return Outcome::Skipped;
    }
    std::memcpy(_dumpBuffer.data() + _dumpSize, piece.data(), piece.size());
    // This is also the offset for the next piece: within the limit, pieces of 4096, 4096 and 100
    // bytes leave 8292.
    _dumpSize += static_cast<std::uint32_t>(piece.size());
    if (!props.lastPart)
        return Outcome::Collected;

    // The format here and the time stamp below come from the last piece; earlier pieces add only
    // their bytes.
    if (!run(db, db.statement(Statement::InsertDump),
             {{props.format, "Ошибка подстановки формата дампа данных в SQL-запрос вставки (err="},
              {static_cast<std::int32_t>(_dumpSize),
               "Ошибка подстановки размера дампа данных в SQL-запрос вставки (err="},
              {std::span<const std::uint8_t>(_dumpBuffer.data(), _dumpSize),
               "Ошибка подстановки дампа данных в SQL-запрос вставки (err="}}))
        return Outcome::DatabaseFailed;
    // SQLite keeps one last rowid per connection, so it must be read before insertMessage() adds
    // the next row.
    const std::int64_t dumpId = ::sqlite3_last_insert_rowid(db.connection());
    if (dumpId == 0) {
        db.reportError("Не удаётся получить ID только что вставленной записи в таблице дампов",
                       "dumpID == 0");
        return Outcome::DatabaseFailed;
    }

    return outcomeOf(
        insertMessage(db, Statement::InsertDumpMessage, _logFileId, props.type, props.dateTime,
                      {{dumpId, "Ошибка подстановки ID дампа данных в SQL-запрос вставки (err="}}));
}

// Writes up to three linked rows: the counter if the file lacks it, its figures for the period,
// and the message that points to those figures.
CLogMessageStore::Outcome CLogMessageStore::_storePerfStats(CLogDatabase& db,
                                                            const StLogMessage& message) {
    const StLogMesProps& props = message.props;
    const std::string_view name = textOf(message);
    // The id is computed from the counter's name, so the same name finds the same row and no id
    // has to be read back after the insert.
    const std::int32_t counterId = logdb::textId(name);
    const LogDBRowLookup found = db.findRowID(FindPerfCounterSql, counterId);
    if (found.status == LogDBRowLookup::Failed)
        return Outcome::DatabaseFailed;
    // The colour is stored only when the counter's row is made; a later message with another
    // colour does not change it.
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
    if (!run(
            db, db.statement(Statement::InsertPerfStats),
            {
                {std::int64_t{counterId},
                 "Ошибка подстановки ID счётчика производительностив SQL-запрос вставки (err="},
                {std::int32_t{props.period},
                 "Ошибка подстановки времени записи о статистике счётчика производительности в "
                 "SQL-запрос вставки (err="},
                {props.callCount,
                 "Ошибка подстановки количества вызовов функции счетчика производительности за "
                 "период "
                 "в SQL-запрос вставки (err="},
                {props.dataCount,
                 "Ошибка подстановки количества обработанных данныхза период в SQL-запрос вставки "
                 "(err="},
                {props.dataMax,
                 "Ошибка подстановки максимального размера обработанного«кадра данных» за период в "
                 "SQL-запрос вставки (err="},
                {props.timeCount,
                 "Ошибка подстановки общего количества времени обработки«кадров данных» за период "
                 "в "
                 "SQL-запрос вставки (err="},
                {std::int32_t{props.timeMax},
                 "Ошибка подстановки максимального времени обработки «кадра данных» за период в "
                 "SQL-запрос вставки (err="},
            }))
        return Outcome::DatabaseFailed;
    // Read before the message row is inserted, which would replace this value with its own rowid.
    const std::int64_t statsId = ::sqlite3_last_insert_rowid(db.connection());
    if (statsId == 0) {
        db.reportError(
            "Не удаётся получить ID только что вставленной записи в таблице статистики "
            "счётчиков производительности (err=0)",
            "counterID == 0");
        return Outcome::DatabaseFailed;
    }

    // The message row names only the statistics row; the counter is reached through that one.
    return outcomeOf(
        insertMessage(db, Statement::InsertPerfMessage, _logFileId, props.type, props.dateTime,
                      {{static_cast<std::int32_t>(statsId),
                        "Ошибка подстановки ID записи о статистики счётчиков производительности в "
                        "SQL-запрос "
                        "вставки (err="},
                       {std::int32_t{props.cpuLoad},
                        "Ошибка подстановки загрузки процессора в SQL-запрос вставки (err="}}));
}

// Adds no Messages row: it only updates the LogFiles row, which _store() has made sure exists. If
// that row was made just now it already has the new description, and the update writes it again.
CLogMessageStore::Outcome CLogMessageStore::_storeDescription(CLogDatabase& db,
                                                              const StLogMessage& message) {
    return outcomeOf(
        run(db, db.statement(Statement::UpdateDescription),
            {{message.usedText(),
              "Ошибка подстановки описания/аннотации к лог-файлу в SQL-запрос обновления  "
              "(err="},
             {_logFileId, "Ошибка подстановки ID лог-файла в SQL-запрос обновления  (err="}}));
}

}  // namespace vesk
