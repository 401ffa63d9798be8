// An IP camera's address as an installer types it into its edit, against the rule read here:
// with " " and "_" removed, four runs of one to three decimal digits of at most 255 joined by
// "." give the address, most significant first; any other text gives nothing. Every address
// reads back from its own text.
#include "testtool/checks/IpTestRules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "ip_address: %s\n", what);
    __builtin_trap();
}

std::optional<std::uint32_t> expectedAddress(const std::string& text) {
    std::string kept;
    for (const char c : text)
        if (c != ' ' && c != '_')
            kept += c;
    std::uint32_t address = 0;
    int numbers = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t digits = 0;
        std::uint32_t number = 0;
        while (at < kept.size() && kept[at] >= '0' && kept[at] <= '9') {
            number = number * 10 + static_cast<std::uint32_t>(kept[at] - '0');
            ++at;
            if (++digits > 3)
                return std::nullopt;
        }
        if (digits == 0 || number > 255)
            return std::nullopt;
        address = address << 8 | number;
        if (++numbers == 4)
            return at == kept.size() ? std::optional(address) : std::nullopt;
        if (at >= kept.size() || kept[at] != '.')
            return std::nullopt;
        ++at;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::testtool::ipAddressText;
    using vesk::testtool::parseIpAddress;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> parsed = parseIpAddress(text);
    const std::optional<std::uint32_t> expected = expectedAddress(text);
    if (parsed.has_value() != expected.has_value() ||
        (parsed && static_cast<std::uint32_t>(*parsed) != *expected))
        fail("the address differs from the typed text's");

    std::int32_t address = 0;
    std::memcpy(&address, data, std::min(size, sizeof address));
    if (parseIpAddress(ipAddressText(address)) != address)
        fail("an address does not read back from its text");
    return 0;
}
