// ALogFile: the producer side of the logging client.
//
// A component writes log messages, dumps, performance statistics and its log file's
// description through it; each call becomes one or more StLogMessage records pushed into the
// data pipe that the log file owns. Who takes the records out is the derived class's affair:
// CLogFileProxy binds the pipe to a channel of the outside log server, the LogDB writer reads
// it itself. Any thread may call any operation at any time; none waits for the consumer (a
// write waits only while another thread of the same log file empties a full queue).
//
// Each calling thread fills a record of its own, kept for that thread until the log file is
// destroyed, so that after a thread's first message no write allocates. A member that an
// operation does not set keeps the value of that thread's previous message.
//
// Results: true when every record of the call was queued. When the pipe's queue is full the
// call's record is lost: the queue is emptied, one lost-messages marker (type 10) is left in
// it, and the result is false. A text longer than 4095 characters is cut to 4095 and followed
// by a cut marker (type 11). A dump or chunk stream of several pieces is written as one
// sequence, never mixed with another sequence of the same log file; it stops at the first
// piece that is lost.
//
// Every record the pipe refuses is counted, whether or not the queue was found full and the
// marker went in (a reader may take an item between the refusal and the look, or hold the
// cell the marker needs). Refused records that no marker in the queue stands for yet are
// reported before the next record of the log file: a marker carrying their count
// (LostMessages.h), or none when a clear took records too, goes in first, and when it cannot,
// that record is refused as well. A clear whose marker cannot go in owes one in any case: it
// may have taken a marker that counted every refusal so far. A clear waits for the pushes under
// way and holds new ones back until its marker is in, so that no thread's record comes between
// the clear and the marker. So the reader meets a marker before whatever follows a lost record
// of any thread.
//
// Refused (false, nothing built): every write of a disabled log file; a negative length; a
// dump longer than StLogMesProps::MaxDumpSize; data missing where a size says there is some.
#pragma once

#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace vesk {

class ALogFile {
public:
    using Pipe = CDataPipe<StLogMessage>;

    // Format of a text message.
    static constexpr int TextFormat = 5;
    // A dump or chunk stream travels in pieces of at most this many bytes.
    static constexpr std::size_t PieceSize = StLogMessage::TextAreaSize;
    // Bytes of serialised arguments one message carries (argsSize is 8 bits wide).
    static constexpr std::size_t MaxArgsSize = 255;

    // An empty module name becomes getDefaultModuleName(), an empty version getBuildVersion()
    // or, when that is empty too, "ver. n/a". The pipe is created unnamed with copy ID 0 and
    // has no queue until the derived class sets one up.
    ALogFile(std::string name, bool enabled, std::string moduleName, std::string moduleVersion);
    virtual ~ALogFile();

    ALogFile(const ALogFile&) = delete;
    ALogFile& operator=(const ALogFile&) = delete;

    // A text message without arguments, format 5.
    virtual bool writeMessage(int type, std::string text);
    // A text message with up to six arguments; the non-empty ones are sent in their order,
    // without gaps. Format 5.
    virtual bool writeMessage(int type, const char* text, int length, CLogMesArg a1 = {},
                              CLogMesArg a2 = {}, CLogMesArg a3 = {}, CLogMesArg a4 = {},
                              CLogMesArg a5 = {}, CLogMesArg a6 = {});
    // The core that every write except the piece writers goes through. Arguments are stored
    // in order up to the first one that no longer fits the 255 bytes; argCount counts those
    // stored. Type 7 with more than 4095 bytes goes to writeBigDump without arguments.
    virtual bool writeMessage(int type, const char* text, int length, const CLogMesArg* args,
                              int argCount, int format);
    // Type-7 pieces of up to 4096 bytes: firstPart on the first, lastPart on the last.
    virtual bool writeBigDump(const void* data, unsigned size, int format);
    virtual bool writeDump(const std::string& data, int format, CLogMesArg a1 = {},
                           CLogMesArg a2 = {}, CLogMesArg a3 = {}, CLogMesArg a4 = {},
                           CLogMesArg a5 = {}, CLogMesArg a6 = {});
    virtual bool writeDump(const std::string& data, const CLogMesArg* args, int argCount,
                           int format);
    // Type-12 pieces of a raw stream; size 0 sends one empty piece. cpuLoad and format keep
    // their previous values.
    virtual bool writeDataChunks(const void* data, unsigned size);
    // One type-6 record; the counter's name is the text.
    virtual bool writePerfStats(const std::string& counterName, int color, std::uint16_t period,
                                int callCount, std::int64_t dataCount, int dataMax, int timeCount,
                                std::uint16_t timeMax);
    // Stores the text as the description and sends it as a type-9 record.
    virtual bool setDescription(const std::string& text);

    // A new reference to the pipe; the derived class binds it to its consumer.
    std::shared_ptr<Pipe> getDataPipe() const { return _pipe; }

    bool isEnabled() const { return _enabled; }
    const std::string& name() const { return _name; }
    const std::string& moduleName() const { return _moduleName; }
    const std::string& moduleVersion() const { return _moduleVersion; }
    std::string description() const;

protected:
    // Pushes a record the caller built (not a thread's own) as every write pushes its records.
    // On failure, when the queue is full, the record is turned into the marker.
    bool _pushRecord(StLogMessage& record);

private:
    // A writing thread's own record, and whether the thread is inside a push.
    struct ThreadSlot {
        std::atomic<bool> pushing{false};
        ThreadSlot* next = nullptr;  // the log file's slots, newest first
        StLogMessage record;
    };

    // The calling thread's slot.
    ThreadSlot& _threadSlot();
    // Pushes a built record of the calling thread (its slot's, or one of the caller's own),
    // after the marker of records refused before it. On failure, when the queue is full:
    // empties it and leaves the lost-messages marker. True only when the record itself was
    // queued.
    bool _pushRecord(ThreadSlot& slot, StLogMessage& record);
    // Copies a text of `length` bytes, cut to 4095, with its zero; true when it was cut.
    static bool _putText(StLogMessage& record, const char* text, std::size_t length);
    static void _makeMarker(StLogMessage& record, LogMesType type);
    // Pushes the record and, when its text was cut, the cut marker after it.
    bool _pushWithCutMarker(ThreadSlot& slot, bool cut);
    // Waits for a clear under way; then pushes the marker of the refused records that no
    // marker stands for yet. False when it could not go in.
    bool _reportRefused();
    // Counts the record as refused and, when the queue is full, empties it and leaves the
    // record turned into the marker. Always false.
    bool _refuse(StLogMessage& record);
    bool _writePieces(LogMesType type, const void* data, std::size_t size, int format, bool chunks);

    const std::string _name;
    const bool _enabled;
    const std::string _moduleName;
    const std::string _moduleVersion;
    const std::uint64_t _serial;  // tells this log file's records from any other's

    mutable std::mutex _descriptionMutex;
    std::string _description;

    std::shared_ptr<Pipe> _pipe;

    // Records by thread; the spin lock is held for one lookup or insertion only. _slots leads
    // through the same slots without the lock; they live as long as the log file.
    std::atomic<std::int32_t> _recordsLock{0};
    std::unordered_map<std::thread::id, std::unique_ptr<ThreadSlot>> _records;
    std::atomic<ThreadSlot*> _slots{nullptr};

    // Keeps the pieces of one dump or chunk stream together.
    std::mutex _sequenceMutex;

    // Records the pipe refused, and how many of them a marker that went in stands for. Both
    // grow only; they differ while a marker is owed. Changed under _markerMutex (the refusals
    // also outside it), read by every push, on a line of their own with the two flags below.
    alignas(64) std::atomic<std::uint64_t> _refused{0};
    std::atomic<std::uint64_t> _reported{0};
    // A clear is under way, from before it waits for the pushes in flight until its marker is
    // in: a push of another thread between the clear and its marker would come before the
    // marker of that thread's own messages the clear took. Under _markerMutex.
    std::atomic<bool> _clearing{false};
    // A clear took records whose marker could not go in: a marker is owed even when the
    // counts agree (the clear may have taken the marker that made them agree), and it carries
    // no count, as the clear's own would not. Set under _markerMutex, read by every push.
    std::atomic<bool> _clearUnreported{false};
    // One marker at a time, built in _marker: a thread's own record may hold its message.
    alignas(64) std::mutex _markerMutex;
    std::unique_ptr<StLogMessage> _marker;
};

}  // namespace vesk
