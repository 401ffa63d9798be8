// Shared-memory names made from any bytes (pipe names hold program folders, module paths and
// code page 1251 letters): the name is one printable path component, the same every time, and
// one that is not hashed reads back as the bytes it was made from. A prefix keeps its mapped
// form at the start of the names it begins, as far as they are kept.
#include "platform/SharedMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes an unhashed mapped name stands for; ok is false when an escape is cut or not hex.
std::string unescape(std::string_view text, bool& ok) {
    std::string bytes;
    ok = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            ok = false;
            return {};
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string mapped = vesk::platform::sharedMemoryName(name);
    if (mapped.size() < 2 || mapped.size() > 256 || mapped[0] != '/')
        std::abort();
    for (std::size_t i = 1; i < mapped.size(); ++i) {
        const char c = mapped[i];
        if (c < 0x20 || c > 0x7E || c == '/')
            std::abort();
    }
    if (vesk::platform::sharedMemoryName(name) != mapped)
        std::abort();
    const bool hashed = mapped.find('~') != std::string::npos;
    if (!hashed) {
        bool ok = false;
        if (unescape(std::string_view(mapped).substr(1), ok) != name || !ok)
            std::abort();
    }
    // A prefix of the name, cut where the first byte says.
    if (size > 0) {
        const std::string prefixMapped =
            vesk::platform::sharedMemoryName(name.substr(0, data[0] % size));
        if (prefixMapped.find('~') == std::string::npos && prefixMapped.size() <= 201 &&
            mapped.compare(0, prefixMapped.size(), prefixMapped) != 0)
            std::abort();
    }
    return 0;
}
