#include "devlib/logging/LogFile.h"

#include "devlib/core/ProgramPaths.h"
#include "devlib/logging/LostMessages.h"
#include "devlib/process/CpuLoad.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace vesk {

namespace {

std::string orDefaultModuleName(std::string name) {
    return name.empty() ? getDefaultModuleName() : name;
}

std::string orDefaultVersion(std::string version) {
    if (version.empty())
        version = getBuildVersion();
    return version.empty() ? std::string("ver. n/a") : version;
}

class SpinGuard {
public:
    explicit SpinGuard(std::atomic<std::int32_t>& lock) : _lock(lock) {
        for (unsigned spins = 0;; ++spins) {
            std::int32_t expected = 0;
            if (_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                return;
            // Held only for a map step: a holder that was preempted gets the processor back.
            if (spins >= 64)
                std::this_thread::yield();
        }
    }
    ~SpinGuard() { _lock.store(0, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic<std::int32_t>& _lock;
};

// The machine's load changes its value at most once a second; a thread asks for it again
// once its messages' time has moved on by this much, which spares a clock read per message.
constexpr std::int64_t kLoadRefreshMs = 100;

struct ThreadLoad {
    std::int64_t stampMs = std::numeric_limits<std::int64_t>::min();
    std::uint16_t tenths = 0;
};
thread_local ThreadLoad t_load;

void stampNow(StLogMessage& record) {
    const std::int64_t now = logDateTimeNow();
    record.props.dateTime = now;
    if (t_load.stampMs == std::numeric_limits<std::int64_t>::min() ||
        now - t_load.stampMs >= kLoadRefreshMs || now < t_load.stampMs) {
        t_load.tenths = getCpuLoad();
        t_load.stampMs = now;
    }
    record.props.cpuLoad = t_load.tenths;
}

// The non-empty values among a call's six arguments, in their order and without gaps, moved
// into a row. Only those are built: a row of six values, each built empty and then assigned,
// cost as much as the rest of a message apart from its push.
class ArgumentRow {
public:
    ArgumentRow(CLogMesArg& a1, CLogMesArg& a2, CLogMesArg& a3, CLogMesArg& a4, CLogMesArg& a5,
                CLogMesArg& a6) {
        for (CLogMesArg* a : {&a1, &a2, &a3, &a4, &a5, &a6})
            if (!a->isEmpty())
                std::construct_at(&_slots.values[_count++], std::move(*a));
    }
    ~ArgumentRow() { std::destroy_n(_slots.values, _count); }
    ArgumentRow(const ArgumentRow&) = delete;
    ArgumentRow& operator=(const ArgumentRow&) = delete;

    const CLogMesArg* data() const { return _slots.values; }
    int count() const { return _count; }

private:
    union Slots {
        Slots() {}
        ~Slots() {}
        CLogMesArg values[6];
    } _slots;
    int _count = 0;
};

// Each thread remembers the record it used last, so that a thread writing to one log file
// finds its record without the shared lock. Serials are never reused, so a remembered record
// of a log file that is gone is never taken for another one's.
std::atomic<std::uint64_t> s_nextSerial{1};

struct CachedSlot {
    std::uint64_t serial = 0;
    void* slot = nullptr;
};
thread_local CachedSlot t_cached;

}  // namespace

ALogFile::ALogFile(std::string name, bool enabled, std::string moduleName,
                   std::string moduleVersion)
    : _name(std::move(name)),
      _enabled(enabled),
      _moduleName(orDefaultModuleName(std::move(moduleName))),
      _moduleVersion(orDefaultVersion(std::move(moduleVersion))),
      _serial(s_nextSerial.fetch_add(1)),
      _pipe(std::make_shared<Pipe>(std::string(), 0)),
      _marker(std::make_unique<StLogMessage>()) {}

ALogFile::~ALogFile() = default;

std::string ALogFile::description() const {
    std::lock_guard<std::mutex> lock(_descriptionMutex);
    return _description;
}

ALogFile::ThreadSlot& ALogFile::_threadSlot() {
    if (t_cached.serial == _serial)
        return *static_cast<ThreadSlot*>(t_cached.slot);
    const std::thread::id self = std::this_thread::get_id();
    ThreadSlot* slot = nullptr;
    {
        SpinGuard guard(_recordsLock);
        const auto it = _records.find(self);
        if (it != _records.end())
            slot = it->second.get();
    }
    if (slot == nullptr) {
        // Built outside the lock: only this thread inserts under its own id.
        auto fresh = std::make_unique<ThreadSlot>();
        SpinGuard guard(_recordsLock);
        auto& entry = _records[self];
        if (!entry) {
            fresh->next = _slots.load(std::memory_order_relaxed);
            _slots.store(fresh.get(), std::memory_order_release);
            entry = std::move(fresh);
        }
        slot = entry.get();
    }
    t_cached = {_serial, slot};
    return *slot;
}

bool ALogFile::_pushRecord(StLogMessage& record) {
    return _pushRecord(_threadSlot(), record);
}

bool ALogFile::_pushRecord(ThreadSlot& slot, StLogMessage& record) {
    for (;;) {
        // Announced before the looks, all sequentially consistent: a clear that begins now
        // either finds this push under way and waits for it, or is seen here.
        slot.pushing.store(true);
        if (!_clearing.load() && !_clearUnreported.load() && _reported.load() == _refused.load())
            break;
        slot.pushing.store(false, std::memory_order_release);
        // The record must not come before the marker of what was lost.
        if (!_reportRefused())
            return _refuse(record);
    }
    const bool pushed = _pipe->push(record);
    slot.pushing.store(false, std::memory_order_release);
    return pushed || _refuse(record);
}

bool ALogFile::_reportRefused() {
    std::lock_guard<std::mutex> lock(_markerMutex);
    const std::uint64_t refused = _refused.load();
    const std::uint64_t reported = _reported.load();
    const bool clearUnreported = _clearUnreported.load();
    if (reported == refused && !clearUnreported)
        return true;  // another thread's marker went in meanwhile
    if (clearUnreported)
        _makeMarker(*_marker, LogMesLostMarker);  // as the clear's own: the count is not known
    else
        makeLostMessagesMarker(*_marker, refused - reported);
    if (!_pipe->push(*_marker))
        return false;
    _clearUnreported.store(false);
    _reported.store(refused);
    return true;
}

bool ALogFile::_refuse(StLogMessage& record) {
    _refused.fetch_add(1);
    if (!_pipe->isFull(0))
        return false;  // a reader made room meanwhile: the next record brings the marker
    std::lock_guard<std::mutex> lock(_markerMutex);
    _clearing.store(true);
    for (const ThreadSlot* slot = _slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        while (slot->pushing.load())
            std::this_thread::yield();
    }
    // Read before the marker goes in: a refusal counted after that is of a record the marker
    // does not stand for.
    const std::uint64_t refused = _refused.load();
    // Without a count: how many the clear takes is not known.
    _makeMarker(record, LogMesLostMarker);
    _pipe->clear();
    if (_pipe->push(record)) {
        _clearUnreported.store(false);
        _reported.store(refused);
    } else {
        // Owed whatever the counts say: a marker that went in before, and counted every
        // refusal up to this thread's own, may be among what the clear took.
        _clearUnreported.store(true);
    }
    _clearing.store(false);
    return false;
}

bool ALogFile::_putText(StLogMessage& record, const char* text, std::size_t length) {
    const std::size_t n = std::min(length, StLogMessage::MaxTextLength);
    std::memcpy(record.text(), text, n);
    record.text()[n] = '\0';
    record.props.size = static_cast<std::uint16_t>(n + 1);
    return n < length;
}

void ALogFile::_makeMarker(StLogMessage& record, LogMesType type) {
    record.props.type = type;
    // A whole record of its own, even when it takes the place of a piece.
    record.props.firstPart = 1;
    record.props.lastPart = 1;
    record.text()[0] = '\0';
    record.props.size = 0;
    record.props.argsSize = 0;
    record.props.argCount = 0;
}

bool ALogFile::_pushWithCutMarker(ThreadSlot& slot, bool cut) {
    if (!cut)
        return _pushRecord(slot, slot.record);
    // The marker must follow its own message, not another sequence's piece.
    std::lock_guard<std::mutex> lock(_sequenceMutex);
    if (!_pushRecord(slot, slot.record))
        return false;
    _makeMarker(slot.record, LogMesCutMarker);
    return _pushRecord(slot, slot.record);
}

bool ALogFile::writeMessage(int type, std::string text) {
    return writeMessage(
        type, text.data(),
        static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max())),
        nullptr, 0, TextFormat);
}

bool ALogFile::writeMessage(int type, const char* text, int length, CLogMesArg a1, CLogMesArg a2,
                            CLogMesArg a3, CLogMesArg a4, CLogMesArg a5, CLogMesArg a6) {
    const ArgumentRow args(a1, a2, a3, a4, a5, a6);
    return writeMessage(type, text, length, args.data(), args.count(), TextFormat);
}

bool ALogFile::writeMessage(int type, const char* text, int length, const CLogMesArg* args,
                            int argCount, int format) {
    if (!_enabled || length < 0)
        return false;
    if (type == LogMesDump && static_cast<std::size_t>(length) > StLogMessage::MaxTextLength)
        return writeBigDump(text, static_cast<unsigned>(length), format);
    if (text == nullptr || length == 0)
        return false;

    ThreadSlot& slot = _threadSlot();
    StLogMessage& record = slot.record;
    record.props.type = type;
    record.props.format = format;
    record.props.firstPart = 1;
    record.props.lastPart = 1;
    stampNow(record);
    const bool cut = _putText(record, text, static_cast<std::size_t>(length));

    std::size_t used = 0;
    int stored = 0;
    if (args != nullptr) {
        std::span<std::uint8_t> area(record.args(), MaxArgsSize);
        for (int i = 0; i < argCount; ++i) {
            const std::size_t need = args[i].serializedSize();
            if (need == 0)
                continue;  // an empty value is never serialised
            if (need > area.size() - used)
                break;
            used += args[i].serialize(area.subspan(used));
            ++stored;
        }
    }
    record.props.argsSize = static_cast<std::uint8_t>(used);
    record.props.argCount = static_cast<std::uint8_t>(stored);
    return _pushWithCutMarker(slot, cut);
}

bool ALogFile::writeBigDump(const void* data, unsigned size, int format) {
    if (!_enabled || data == nullptr || size == 0 || size > StLogMesProps::MaxDumpSize)
        return false;
    return _writePieces(LogMesDump, data, size, format, false);
}

bool ALogFile::writeDump(const std::string& data, int format, CLogMesArg a1, CLogMesArg a2,
                         CLogMesArg a3, CLogMesArg a4, CLogMesArg a5, CLogMesArg a6) {
    const ArgumentRow args(a1, a2, a3, a4, a5, a6);
    return writeDump(data, args.data(), args.count(), format);
}

bool ALogFile::writeDump(const std::string& data, const CLogMesArg* args, int argCount,
                         int format) {
    if (data.size() > StLogMesProps::MaxDumpSize)
        return false;
    return writeMessage(LogMesDump, data.data(), static_cast<int>(data.size()), args, argCount,
                        format);
}

bool ALogFile::writeDataChunks(const void* data, unsigned size) {
    if (!_enabled || (data == nullptr && size != 0) ||
        size > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return false;
    return _writePieces(LogMesDataChunk, data, size, 0, true);
}

bool ALogFile::_writePieces(LogMesType type, const void* data, std::size_t size, int format,
                            bool chunks) {
    ThreadSlot& slot = _threadSlot();
    StLogMessage& record = slot.record;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard<std::mutex> lock(_sequenceMutex);
    std::size_t sent = 0;
    do {
        const std::size_t piece = std::min(size - sent, PieceSize);
        record.props.type = type;
        if (!chunks) {
            record.props.format = format;
            stampNow(record);
        } else {
            record.props.dateTime = logDateTimeNow();
        }
        record.props.firstPart = sent == 0 ? 1 : 0;
        record.props.lastPart = sent + piece == size ? 1 : 0;
        if (piece != 0)
            std::memcpy(record.text(), bytes + sent, piece);
        record.props.size = static_cast<std::uint16_t>(piece);
        if (!_pushRecord(slot, record))
            return false;  // the rest cannot be assembled without this piece
        sent += piece;
    } while (sent < size);
    return true;
}

bool ALogFile::writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                              int callCount, std::int64_t dataCount, int dataMax, int timeCount,
                              std::uint16_t timeMax) {
    if (!_enabled)
        return false;
    ThreadSlot& slot = _threadSlot();
    StLogMessage& record = slot.record;
    record.props.type = LogMesPerfStats;
    stampNow(record);
    record.props.color = color;
    record.props.period = period;
    record.props.callCount = callCount;
    record.props.dataCount = dataCount;
    record.props.dataMax = dataMax;
    record.props.timeCount = timeCount;
    record.props.timeMax = timeMax;
    const bool cut = _putText(record, counterName.data(), counterName.size());
    return _pushWithCutMarker(slot, cut);
}

bool ALogFile::setDescription(const std::string& text) {
    if (!_enabled)
        return false;
    {
        std::lock_guard<std::mutex> lock(_descriptionMutex);
        _description = text;
    }
    ThreadSlot& slot = _threadSlot();
    StLogMessage& record = slot.record;
    record.props.type = LogMesDescription;
    record.props.dateTime = logDateTimeNow();
    const bool cut = _putText(record, text.data(), text.size());
    return _pushWithCutMarker(slot, cut);
}

}  // namespace vesk
