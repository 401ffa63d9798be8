// A record left unread in a channel's pipe by a log server that ended, as the logging client
// counts it, against the rule read here from the record's own bytes: a lost-messages marker
// with one argument whose record is a whole unsigned integer (codes 6..9 with 1, 2, 4 or 8
// bytes, within argsSize) stands for that count, any other marker for 1; a cut marker and a
// dump or chunk piece whose firstPart is 0 for none; every other record for 1. A marker made
// with a count is a marker that gives that count back.
#include "devlib/logging/LostMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "lost_messages: %s\n", what);
    __builtin_trap();
}

// Read from the fixed positions of the layout: type at 0, firstPart at 72, argsSize at 84,
// argCount at 85, the argument area at 4184.
std::uint64_t expectedLost(const std::uint8_t* record) {
    std::int32_t type = 0;
    std::memcpy(&type, record, sizeof type);
    const std::uint8_t firstPart = record[72];
    const std::uint8_t argsSize = record[84];
    const std::uint8_t argCount = record[85];
    const std::uint8_t* args = record + 4184;
    switch (type) {
        case 10: {
            if (argCount != 1 || argsSize < 2)
                return 1;
            const std::uint8_t code = args[0];
            const std::uint8_t width = args[1];
            const std::uint8_t widthOf[] = {1, 2, 4, 8};  // codes 6, 7, 8, 9
            if (code < 6 || code > 9 || width != widthOf[code - 6] || 2 + width > argsSize)
                return 1;
            std::uint64_t count = 0;
            for (int i = width - 1; i >= 0; --i)
                count = count << 8 | args[2 + i];
            return count;
        }
        case 11:
            return 0;
        case 7:
        case 12:
            return firstPart != 0 ? 1 : 0;
        default:
            return 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_assert(sizeof(vesk::StLogMessage) == 4440);
    auto record = std::make_unique<vesk::StLogMessage>();
    std::memcpy(static_cast<void*>(record.get()), data, std::min(size, sizeof *record));
    std::uint8_t bytes[sizeof *record];
    std::memcpy(bytes, record.get(), sizeof bytes);
    if (vesk::lostMessagesIn(*record) != expectedLost(bytes))
        fail("the count differs from the record's rule");

    std::uint64_t wanted = 0;
    std::memcpy(&wanted, data, std::min(size, sizeof wanted));
    vesk::makeLostMessagesMarker(*record, wanted);
    std::memcpy(bytes, record.get(), sizeof bytes);
    const vesk::StLogMesProps& p = record->props;
    if (p.type != vesk::LogMesLostMarker || p.size != 0 || record->text()[0] != '\0' ||
        p.argCount != 1 || expectedLost(bytes) != wanted || vesk::lostMessagesIn(*record) != wanted)
        fail("a marker made with a count does not carry it");
    return 0;
}
