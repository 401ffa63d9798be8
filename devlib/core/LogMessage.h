// One log message as it travels through data pipes, shared memory and sockets.
//
// The layout is shared byte for byte with the installation's other programs:
// a 88-byte header (StLogMesProps), a 4096-byte text area and a 256-byte
// argument area. Every byte, padding included, is defined, so a record never
// carries stale memory out of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vesk {

enum LogMesType : std::int32_t {
    LogMesInfo = 1,         // "общая информация"
    LogMesStart = 2,        // "запуск операции или функции"
    LogMesWarning = 3,      // "предупреждение"
    LogMesError = 4,        // "проблема или ошибка"
    LogMesSuccess = 5,      // "операция успешно выполнена"; the default
    LogMesPerfStats = 6,    // one performance counter's statistics; text = counter name
    LogMesDump = 7,         // "дамп данных"; format tells its format
    LogMesSeparator = 8,    // separator row; text may be empty
    LogMesDescription = 9,  // description of the log file
    LogMesLostMarker = 10,  // messages were lost: the queue was full
    LogMesCutMarker = 11,   // the previous message was cut to the length limit
    LogMesDataChunk = 12,   // one piece of a raw data stream
};

constexpr bool isKnownLogMesType(std::int32_t type) {
    return type >= LogMesInfo && type <= LogMesDataChunk;
}

struct StLogMesProps {
    static constexpr std::size_t MaxDumpSize = 1048576;

    std::int32_t type = LogMesSuccess;  // message type, LogMesInfo..LogMesDataChunk
    std::uint8_t pad0[4] = {};          // never written
    std::int64_t dateTime = 0;          // local ms since 1970-01-01 00:00 taken as local time
    std::int32_t reserved1 = 0;         // always 0; read by nothing
    std::uint16_t reserved2 = 0;        // the viewer keeps a log-file index here
    std::uint8_t pad1[2] = {};
    std::int32_t counterID = 0;  // 0 in a message; the viewer fills it from PerfCounters.ID
    std::int32_t color = 0;      // counter colour as 0xRRGGBB (type 6)
    std::uint16_t period = 0;    // the counter's report period in seconds (type 6)
    std::uint8_t pad2[2] = {};
    std::int32_t callCount = 0;  // calls counted in the period (type 6)
    std::int64_t dataCount = 0;  // data amount counted in the period (type 6)
    std::int32_t dataMax = 0;    // largest single data amount in the period (type 6)
    std::int32_t timeCount = 0;  // milliseconds measured in the period (type 6)
    std::uint16_t timeMax = 0;   // longest single measured time in ms (type 6)
    std::uint16_t cpuLoad = 0;   // the machine's processor load when built, tenths of a %
    std::uint16_t size = 0;      // bytes used in the text area
    std::uint8_t pad3[2] = {};
    std::int32_t dumpID = 0;     // 0 in a message; the viewer fills it from Messages.DumpID
    std::int32_t format = 5;     // dump format code (type 7), passed through to the writer
    std::uint8_t firstPart = 1;  // 1 on the first piece of a dump or chunk sequence
    std::uint8_t lastPart = 1;   // 1 on its last piece
    std::uint8_t pad4[2] = {};
    // These two held 32-bit pointers on the original platform. They are kept as
    // slots, always 0 here, and are never dereferenced: the areas are found
    // through StLogMessage's accessors.
    std::uint32_t text = 0;     // was the text area's address
    std::uint32_t args = 0;     // was the argument area's address
    std::uint8_t argsSize = 0;  // bytes used in the argument area
    std::uint8_t argCount = 0;  // argument records in the argument area
    std::uint8_t pad5[2] = {};
};

static_assert(sizeof(StLogMesProps) == 88);
static_assert(offsetof(StLogMesProps, type) == 0);
static_assert(offsetof(StLogMesProps, dateTime) == 8);
static_assert(offsetof(StLogMesProps, reserved1) == 16);
static_assert(offsetof(StLogMesProps, reserved2) == 20);
static_assert(offsetof(StLogMesProps, counterID) == 24);
static_assert(offsetof(StLogMesProps, color) == 28);
static_assert(offsetof(StLogMesProps, period) == 32);
static_assert(offsetof(StLogMesProps, callCount) == 36);
static_assert(offsetof(StLogMesProps, dataCount) == 40);
static_assert(offsetof(StLogMesProps, dataMax) == 48);
static_assert(offsetof(StLogMesProps, timeCount) == 52);
static_assert(offsetof(StLogMesProps, timeMax) == 56);
static_assert(offsetof(StLogMesProps, cpuLoad) == 58);
static_assert(offsetof(StLogMesProps, size) == 60);
static_assert(offsetof(StLogMesProps, dumpID) == 64);
static_assert(offsetof(StLogMesProps, format) == 68);
static_assert(offsetof(StLogMesProps, firstPart) == 72);
static_assert(offsetof(StLogMesProps, lastPart) == 73);
static_assert(offsetof(StLogMesProps, text) == 76);
static_assert(offsetof(StLogMesProps, args) == 80);
static_assert(offsetof(StLogMesProps, argsSize) == 84);
static_assert(offsetof(StLogMesProps, argCount) == 85);

struct StLogMessage {
    static constexpr std::size_t TextAreaSize = 4096;
    static constexpr std::size_t ArgsAreaSize = 256;
    static constexpr std::size_t MaxTextLength = TextAreaSize - 1;

    StLogMesProps props;                       // the header; alone, the viewer's row record
    char textArea[TextAreaSize] = {};          // the text (or a dump piece), `size` bytes used
    std::uint8_t argsArea[ArgsAreaSize] = {};  // argument records, `argsSize` bytes used

    char* text() { return textArea; }
    const char* text() const { return textArea; }
    std::uint8_t* args() { return argsArea; }
    const std::uint8_t* args() const { return argsArea; }

    // The text up to its terminating zero, never past the area (a record read
    // from another process may lack the zero).
    std::string_view textView() const {
        const void* zero = std::memchr(textArea, 0, TextAreaSize);
        const std::size_t n =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - textArea)
                 : TextAreaSize;
        return {textArea, n};
    }

    // The bytes that `size` claims in the text area, bounded by the area.
    std::span<const std::uint8_t> usedText() const {
        const std::size_t n = props.size < TextAreaSize ? props.size : TextAreaSize;
        return {reinterpret_cast<const std::uint8_t*>(textArea), n};
    }

    // The argument records (`argsSize` bytes, at most 255).
    std::span<const std::uint8_t> usedArgs() const { return {argsArea, props.argsSize}; }
};

static_assert(sizeof(StLogMessage) == 4440);
static_assert(offsetof(StLogMessage, textArea) == 88);
static_assert(offsetof(StLogMessage, argsArea) == 4184);

// Time stamp of a message built now (the `dateTime` rule).
std::int64_t logDateTimeNow();

}  // namespace vesk
