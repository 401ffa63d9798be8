// A record left unread in a channel's pipe by a log server that ended, as the logging client
// counts it: any bytes give a count without reading outside the record, a marker's readable
// unsigned count is taken as it stands, and a marker made with a count gives that count back.
#include "devlib/core/LogMesArg.h"
#include "devlib/logging/LostMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = std::make_unique<vesk::StLogMessage>();
    std::memcpy(record.get(), data, std::min(size, sizeof *record));
    const std::uint64_t lost = vesk::lostMessagesIn(*record);

    const vesk::StLogMesProps& p = record->props;
    if (p.type == vesk::LogMesLostMarker && p.argCount == 1) {
        const auto count = vesk::CLogMesArg::read(record->usedArgs());
        if (count && count->isInteger() && !count->isSignedInteger() && lost != count->toUInt64())
            __builtin_trap();
    }
    if (p.type == vesk::LogMesCutMarker && lost != 0)
        __builtin_trap();

    std::uint64_t wanted = 0;
    std::memcpy(&wanted, data, std::min(size, sizeof wanted));
    vesk::makeLostMessagesMarker(*record, wanted);
    if (record->props.type != vesk::LogMesLostMarker || record->props.size != 0 ||
        vesk::lostMessagesIn(*record) != wanted)
        __builtin_trap();
    return 0;
}
