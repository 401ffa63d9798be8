// One argument record, then the same bytes as a list of as many records as the first byte says.
#include "devlib/core/LogMesArg.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto arg = vesk::CLogMesArg::read(bytes)) {
        (void)arg->toInt64();
        (void)arg->toDouble();
        (void)arg->toText();
    }
    if (!bytes.empty()) {
        if (auto list = vesk::CLogMesArg::readList(bytes.subspan(1), bytes[0])) {
            for (const auto& a : *list)
                (void)a.toText();
        }
    }
    return 0;
}
