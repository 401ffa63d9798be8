// One log record as another process hands it over: whatever its header says, the accessors
// stay inside the record, and its argument area reads as a list of as many records as the
// header counts.
#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

template <class Span>
void mustLieIn(const Span& part, const void* first, std::size_t size) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(part.data());
    const auto* area = static_cast<const std::uint8_t*>(first);
    if (begin < area || begin + part.size() > area + size)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::StLogMessage message;
    std::memcpy(&message, data, std::min(size, sizeof message));

    const auto text = message.textView();
    mustLieIn(text, message.textArea, sizeof message.textArea);
    mustLieIn(message.usedText(), message.textArea, sizeof message.textArea);
    const auto args = message.usedArgs();
    mustLieIn(args, message.argsArea, sizeof message.argsArea);
    (void)vesk::isKnownLogMesType(message.props.type);

    if (auto list = vesk::CLogMesArg::readList(args, message.props.argCount)) {
        if (list->size() != message.props.argCount)
            __builtin_trap();
        for (const auto& arg : *list) {
            (void)arg.toInt64();
            (void)arg.toUInt64();
            (void)arg.toDouble();
            (void)arg.toText();
        }
    }
    return 0;
}
