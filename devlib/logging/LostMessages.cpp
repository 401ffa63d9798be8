/*
 * Writes the count of lost messages into a marker record as its one argument and reads it back, so
 * that a marker lost in its turn still counts for all the messages behind it.
 */
#include "devlib/logging/LostMessages.h"

#include "devlib/core/LogMesArg.h"
#include "devlib/pipes/DataPipe.h"

namespace vesk {

void makeLostMessagesMarker(StLogMessage& record, std::uint64_t count) {
    LostItemMarker<StLogMessage>::of(&record);
    const std::size_t used = CLogMesArg(count).serialize(
        std::span<std::uint8_t>(record.args(), StLogMessage::ArgsAreaSize));
    record.props.argsSize = static_cast<std::uint8_t>(used);
    // Without a stored argument the marker still stands for one message, as lostMessagesIn reads
    // it.
    record.props.argCount = used != 0 ? 1 : 0;
}

std::uint64_t lostMessagesIn(const StLogMessage& record) {
    const StLogMesProps& p = record.props;
    switch (p.type) {
        case LogMesLostMarker: {
            if (p.argCount != 1)
                return 1;
            // Only an unsigned integer is a count; a bool or a signed value is no count.
            const auto count = CLogMesArg::read(record.usedArgs());
            return count && count->type() >= CLogMesArg::UInt8 &&
                           count->type() <= CLogMesArg::UInt64
                       ? count->toUInt64()
                       : 1;
        }
        case LogMesCutMarker:
            return 0;
        case LogMesDump:
        case LogMesDataChunk:
            // A dump whose first of four pieces alone has firstPart set adds 1 + 0 + 0 + 0.
            return p.firstPart != 0 ? 1 : 0;
        default:
            return 1;
    }
}

}  // namespace vesk
