// The data-pipe TCP protocol: the records a remote reader and the data-pipe server exchange.
//
// Every record is a raw little-endian byte image, read and written whole:
//   client -> server  StDataPipeReq (48 bytes), once, code 'Q': open the published pipe
//                     pipeID under the reader's non-zero clientID;
//   server -> client  StDataPipeOpenResp (68 bytes): result 'q' opened, 'r' refused (pipe
//                     missing or not initialised, or the clientID's copy in use);
//   client -> server  StDataItemReq (16 bytes), as often as it likes: 'R' read one item,
//                     'S' nothing (answered 'r'), 'T' end, 'U' release the reader's copy;
//   server -> client  StDataItemResp (40 bytes); after 'R' answered 'q' the item record
//                     (sizeof T: 4440 bytes for StLogMessage) and dataSize bytes of data.
// Padding and reserved bytes are sent as 0 and ignored on receipt. Pointer slots of a
// record go on the wire as 0.
//
// The checks below are the whole judgement on a received request: anything they refuse
// ends the connection.
#pragma once

#include "devlib/core/Identifiers.h"
#include "devlib/core/LogMessage.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace vesk {

static_assert(std::endian::native == std::endian::little, "records travel as raw images");

// The port a data-pipe server listens on unless configured otherwise.
inline constexpr std::uint16_t DataPipeServerPort = 5015;

enum DataPipeCode : char {
    DataPipeOpen = 'Q',     // 81
    DataPipeRead = 'R',     // 82
    DataPipeNothing = 'S',  // 83
    DataPipeEnd = 'T',      // 84
    DataPipeRelease = 'U',  // 85
    DataPipeDone = 'q',     // 113
    DataPipeNotDone = 'r',  // 114
};

struct StDataPipeReq {
    char code = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t pipeID = 0;
    std::uint32_t clientID = 0;
    std::uint8_t reserved[36] = {};
};
static_assert(sizeof(StDataPipeReq) == 48);
static_assert(offsetof(StDataPipeReq, pipeID) == 4);
static_assert(offsetof(StDataPipeReq, clientID) == 8);
static_assert(offsetof(StDataPipeReq, reserved) == 12);

struct StDataPipeOpenResp {
    char code = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t pipeID = 0;
    std::uint32_t clientID = 0;
    std::uint8_t reserved1[4] = {};
    char result = 0;
    std::uint8_t pad1[3] = {};
    std::uint16_t dataPipeCount = 0;
    std::uint16_t maxItemsCount = 0;
    std::uint32_t dataCapacity = 0;
    std::uint32_t fixedItemSize = 0;
    std::uint32_t maxDataSize = 0;
    std::uint8_t reserved2[32] = {};
};
static_assert(sizeof(StDataPipeOpenResp) == 68);
static_assert(offsetof(StDataPipeOpenResp, pipeID) == 4);
static_assert(offsetof(StDataPipeOpenResp, clientID) == 8);
static_assert(offsetof(StDataPipeOpenResp, result) == 16);
static_assert(offsetof(StDataPipeOpenResp, dataPipeCount) == 20);
static_assert(offsetof(StDataPipeOpenResp, maxItemsCount) == 22);
static_assert(offsetof(StDataPipeOpenResp, dataCapacity) == 24);
static_assert(offsetof(StDataPipeOpenResp, fixedItemSize) == 28);
static_assert(offsetof(StDataPipeOpenResp, maxDataSize) == 32);
static_assert(offsetof(StDataPipeOpenResp, reserved2) == 36);

struct StDataItemReq {
    char code = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t pipeID = 0;
    std::uint32_t clientID = 0;
    std::uint8_t reserved[4] = {};
};
static_assert(sizeof(StDataItemReq) == 16);
static_assert(offsetof(StDataItemReq, pipeID) == 4);
static_assert(offsetof(StDataItemReq, clientID) == 8);

struct StDataItemResp {
    char code = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t pipeID = 0;
    std::uint32_t clientID = 0;
    std::uint8_t reserved1[4] = {};
    char result = 0;
    std::uint8_t pad1[3] = {};
    std::uint32_t dataSize = 0;
    std::uint8_t reserved2[16] = {};
};
static_assert(sizeof(StDataItemResp) == 40);
static_assert(offsetof(StDataItemResp, result) == 16);
static_assert(offsetof(StDataItemResp, dataSize) == 20);
static_assert(offsetof(StDataItemResp, reserved2) == 24);

// The ID under which a pipe of that name is published.
inline std::uint32_t dataPipeIdOf(const std::string& pipeName) {
    return static_cast<std::uint32_t>(stringHash(pipeName, 0));
}

enum class OpenRequestFault { None, BadCode, ZeroClient };
enum class ItemRequestFault { None, BadCode, ForeignPipe, ForeignClient };

OpenRequestFault checkOpenRequest(const StDataPipeReq& request);
// Against the connection's open request.
ItemRequestFault checkItemRequest(const StDataItemReq& request, const StDataPipeReq& open);

// The 16-bit fields of the open response: a larger number is sent as 65535, not cut to its
// low bits (70000 items would otherwise read as 4464).
std::uint16_t clampToWire16(std::uint64_t value);

// A record as it goes on the wire: pointer slots 0. Records without any keep every byte.
inline void clearPointerSlots(StLogMessage& record) {
    record.props.text = 0;
    record.props.args = 0;
}
template <class T>
void clearPointerSlots(T&) {}

struct StModuleChanReq;

// How log lines name the item type of a connection class.
template <class T>
constexpr const char* dataPipeItemTypeName() {
    if constexpr (std::is_same_v<T, StLogMessage>)
        return "struct StLogMessage";
    else if constexpr (std::is_same_v<T, StModuleChanReq>)
        return "struct StModuleChanReq";
    else if constexpr (std::is_same_v<T, int>)
        return "int";
    else
        return "?";
}

}  // namespace vesk
