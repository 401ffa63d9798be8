// Shared-memory names made from any bytes (pipe names hold program folders, module paths and
// code page 1251 letters), checked against the mapping built here from its description: the
// bytes " " to "~" other than "/", "%" and "~" kept, every other byte "%XX" in upper-case hex;
// that text as the name unless it is empty, ".", ".." or longer than 255 characters, in which
// case the name is its longest start of at most 200 characters that cuts no "%XX", "~" and 16
// hex digits of a hash of the whole name, the same every time.
#include "platform/SharedMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "shared_memory_name: %s\n", what);
    __builtin_trap();
}

// The written form of each byte, in order.
std::vector<std::string> writtenBytes(std::string_view name) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::vector<std::string> units;
    units.reserve(name.size());
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x7E && b != '/' && b != '%' && b != '~')
            units.emplace_back(1, c);
        else
            units.push_back({'%', Hex[b >> 4], Hex[b & 15]});
    }
    return units;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string mapped = vesk::platform::sharedMemoryName(name);

    // One path component that shm_open takes: "/" and at most 255 printable characters.
    if (mapped.size() < 2 || mapped.size() > 256 || mapped[0] != '/')
        fail("not a POSIX shared-memory name");
    for (std::size_t i = 1; i < mapped.size(); ++i)
        if (mapped[i] < 0x20 || mapped[i] > 0x7E || mapped[i] == '/')
            fail("a character outside one printable path component");

    const std::vector<std::string> units = writtenBytes(name);
    std::string text;
    for (const std::string& unit : units)
        text += unit;
    if (!text.empty() && text != "." && text != ".." && text.size() <= 255) {
        if (mapped != "/" + text)
            fail("a name that fits is not its bytes as written");
        return 0;
    }

    std::string kept;
    for (const std::string& unit : units) {
        if (kept.size() + unit.size() > 200)
            break;
        kept += unit;
    }
    const std::string start = "/" + kept + "~";
    if (mapped.size() != start.size() + 16 || mapped.compare(0, start.size(), start) != 0)
        fail("a hashed name is not its longest start of whole bytes, \"~\" and 16 digits");
    for (std::size_t i = start.size(); i < mapped.size(); ++i)
        if (!isHex(mapped[i]))
            fail("a hash digit is not hex");
    if (vesk::platform::sharedMemoryName(name) != mapped)
        fail("the hash differs between calls");
    return 0;
}
