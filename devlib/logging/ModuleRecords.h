// Records exchanged with an outside module process (the log server) through data pipes.
//
// A client pushes StModuleChanReq records into the module's request pipe and pops
// StModuleChanResp records from its own response pipe. Both layouts are shared byte for byte
// with the installation's other programs: little-endian, every byte (padding included) defined.
//
// Records popped from a pipe were written by another process and are not trusted: the client
// reads answers only through readModuleResponse(), the module side reads requests only through
// readModuleRequest(); both refuse a record whose code or data size is out of range.
#pragma once

#include "devlib/pipes/DataPipe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// Request codes; the names are the system's own.
enum EModuleRequest : std::int32_t {
    MODULE_REQ_NONE = 0,
    MODULE_REQ_CREATE = 1,
    MODULE_REQ_OPEN_CHAN = 2,  // answer only: the module's id for a channel
    MODULE_REQ_LIST_CHAN = 3,
    MODULE_REQ_WD = 4,
    MODULE_REQ_TERMINATE = 5,
    CHAN_REQ_SETPARAMS = 6,
    CHAN_REQ_GETPARAMS = 7,
    CHAN_REQ_DELETE = 8,
    CHAN_REQ_CLOSE = 9,
    CHAN_REQ_START = 10,
    CHAN_REQ_STOP = 11,
    CHAN_REQ_NOTIFY1 = 12,
    CHAN_REQ_NOTIFY2 = 13,
    CHAN_REQ_KEEPALIVE = 14,
    CHAN_REQ_NEW_OUTPUT = 15,
    CHAN_REQ_DEL_OUTPUT = 16,
    CHAN_REQ_USER1 = 17,
    CHAN_REQ_USER8 = 24,
};

constexpr bool isModuleRequestCode(std::int32_t code) {
    return code >= MODULE_REQ_NONE && code <= CHAN_REQ_USER8;
}

// One slot of a module's request pipe (1060 bytes). A fresh request is all zero except
// clientFlag = 1.
struct StModuleChanReq {
    static constexpr std::size_t DataCapacity = 1024;

    std::int32_t code = MODULE_REQ_NONE;  // the request code
    std::int32_t reserved0 = 0;           // 0
    std::int32_t clientID = 0;            // the client process's id
    std::int32_t channelID = 0;           // 0 in module-level requests
    std::int32_t reserved1 = 0;           // 0
    std::int32_t channelParam = 0;        // CREATE, SETPARAMS and START only
    std::uint8_t channelOptions[4] = {};  // CREATE, SETPARAMS and START only
    char data[DataCapacity] = {};         // request data
    std::int32_t dataSize = 0;            // bytes used in data, 0..1024
    std::uint8_t moduleStarted = 0;       // 1 when this client started the module process
    std::uint8_t clientFlag = 1;          // the channel's flag (a log channel: its log is enabled)
    std::uint8_t pad[2] = {};             // padding, 0
};

static_assert(sizeof(StModuleChanReq) == 1060);
static_assert(offsetof(StModuleChanReq, code) == 0);
static_assert(offsetof(StModuleChanReq, clientID) == 8);
static_assert(offsetof(StModuleChanReq, channelID) == 12);
static_assert(offsetof(StModuleChanReq, channelParam) == 20);
static_assert(offsetof(StModuleChanReq, channelOptions) == 24);
static_assert(offsetof(StModuleChanReq, data) == 28);
static_assert(offsetof(StModuleChanReq, dataSize) == 1052);
static_assert(offsetof(StModuleChanReq, moduleStarted) == 1056);
static_assert(offsetof(StModuleChanReq, clientFlag) == 1057);

// A request is copied into its pipe's cell, and out of it, by its fields and the used part of its
// data; the module reads dataSize bytes of it. A notification, sent after every log message, then
// moves 36 bytes instead of 1060.
template <>
struct QueuedItemParts<StModuleChanReq> {
    static const StQueueCopy::ItemParts* of(const void* record, StQueueCopy::ItemParts& parts) {
        const auto dataSize =
            StQueueCopy::loadRecordField<std::int32_t>(record, offsetof(StModuleChanReq, dataSize));
        const std::size_t used =
            dataSize < 0 ? 0
            : static_cast<std::size_t>(dataSize) > StModuleChanReq::DataCapacity
                ? StModuleChanReq::DataCapacity
                : static_cast<std::size_t>(dataSize);
        parts = {offsetof(StModuleChanReq, data) + used, offsetof(StModuleChanReq, dataSize),
                 sizeof(StModuleChanReq) - offsetof(StModuleChanReq, dataSize)};
        return &parts;
    }
    static constexpr StQueueCopy::PartsOf partsOf = &of;
};

// One slot of a client's response pipe (3120 bytes). Members the client never reads keep
// their places as reserved fields.
struct StModuleChanResp {
    static constexpr std::size_t DataCapacity = 1028;
    static constexpr std::size_t TextCapacity = 2048;

    std::int32_t result = 0;               // 1: the request succeeded
    std::int32_t code = MODULE_REQ_NONE;   // code of the request answered
    std::int32_t reserved0 = 0;            // not read
    std::int32_t reserved1 = 0;            // not read
    std::int32_t channelID = 0;            // the channel the answer is for
    std::int32_t value = 0;                // MODULE_REQ_OPEN_CHAN: the module's id for the channel
    std::int32_t reserved2 = 0;            // not read
    std::uint8_t data[DataCapacity] = {};  // answer data
    std::int32_t dataSize = 0;             // bytes used in data
    std::uint8_t unsolicited = 0;          // 0: may complete a waiting watchdog check
    std::uint8_t constructed = 1;          // 1 once constructed; not read
    std::uint8_t pad0[2] = {};             // padding
    std::uint8_t reserved3 = 0;            // not read
    std::uint8_t running = 0;              // START and STOP answers: the channel runs
    std::uint8_t terminateModule = 0;      // DELETE answer: the client is to stop the module
    char text[TextCapacity] = {};          // not read
    std::uint8_t pad1 = 0;                 // padding
    std::int32_t reserved4 = 0;            // not read
};

static_assert(sizeof(StModuleChanResp) == 3120);
static_assert(offsetof(StModuleChanResp, result) == 0);
static_assert(offsetof(StModuleChanResp, code) == 4);
static_assert(offsetof(StModuleChanResp, channelID) == 16);
static_assert(offsetof(StModuleChanResp, value) == 20);
static_assert(offsetof(StModuleChanResp, data) == 28);
static_assert(offsetof(StModuleChanResp, dataSize) == 1056);
static_assert(offsetof(StModuleChanResp, unsolicited) == 1060);
static_assert(offsetof(StModuleChanResp, constructed) == 1061);
static_assert(offsetof(StModuleChanResp, running) == 1065);
static_assert(offsetof(StModuleChanResp, terminateModule) == 1066);
static_assert(offsetof(StModuleChanResp, text) == 1067);
static_assert(offsetof(StModuleChanResp, reserved4) == 3116);

// An answer whose code and data size were found in range; only these values are used.
struct StModuleAnswer {
    std::int32_t code = MODULE_REQ_NONE;  // the record's code, a known request code
    bool ok = false;                      // the record's result is 1
    std::int32_t channelID = 0;           // the record's channelID
    std::int32_t value = 0;               // the record's value
    bool unsolicited = false;             // the record's unsolicited is not 0
    bool running = false;                 // the record's running is not 0
    bool terminateModule = false;         // the record's terminateModule is not 0
};

// A request whose code and data size were found in range. data views the checked bytes of
// the record it was read from.
struct StModuleRequest {
    std::int32_t code = MODULE_REQ_NONE;  // the record's code, a known request code
    std::int32_t clientID = 0;            // the record's clientID
    std::int32_t channelID = 0;           // the record's channelID
    std::int32_t channelParam = 0;        // the record's channelParam
    std::span<const std::uint8_t> data;   // the first dataSize bytes of the record's data
    bool moduleStarted = false;           // the record's moduleStarted is not 0
    bool clientFlag = false;              // the record's clientFlag is not 0
};

// Reads an answer from a peer's record; nothing when its code is not a request code or its
// data size lies outside 0..1028.
std::optional<StModuleAnswer> readModuleResponse(const StModuleChanResp& record);
// The same from raw bytes (the whole record); nothing when they are too short.
std::optional<StModuleAnswer> readModuleResponse(std::span<const std::uint8_t> bytes);

// Reads a request from a peer's record; nothing when its code is not a request code or its
// data size lies outside 0..1024.
std::optional<StModuleRequest> readModuleRequest(const StModuleChanReq& record);

// Names of a channel's pipes: "ChanID_" + id + "_Input1" and so on. Ids are written as the
// records hold them, as signed 32-bit decimals.
enum class EChannelPipe { Input1, Input2, Output1, Output2 };
std::string channelPipeName(std::int32_t id, EChannelPipe which);
// The start that every channel's pipe name shares.
inline constexpr std::string_view ChannelPipePrefix{"ChanID_"};

// Names of a module's pipes, made from the program directory and the module's path relative
// to it: every "/" and "\" of the directory becomes "_". Both are empty for an empty path.
std::string moduleRequestPipeName(std::string_view exeDir, std::string_view modulePath);
std::string moduleResponsePipeName(std::string_view exeDir, std::string_view modulePath,
                                   std::int32_t clientID);
// The start that the response pipe names of every client of the module share: the name
// above without the client ID.
std::string moduleResponsePipePrefix(std::string_view exeDir, std::string_view modulePath);

}  // namespace vesk
