/*
 * Converts text between code page 1251 and UTF-8 through iconv. Both public functions share
 * convert(), which gives a whole result or nothing, so callers do not see half a text.
 */
#include "platform/CodePage1251.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace vesk::platform {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> convert(const char* to, const char* from, std::string_view text) {
    // ASCII bytes are the same in both encodings, so such text, the empty one included, is copied
    // without opening a converter.
    if (isAscii(text))
        return std::string(text);
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Each 1251 byte needs at most 3 bytes of UTF-8; the other way round never grows.
    std::string out(text.size() * 3, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    // Input left over means the text was not fully converted, so it counts as a failure too.
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::optional<std::string> cp1251ToUtf8(std::string_view text) {
    return convert("UTF-8", "CP1251", text);
}

std::optional<std::string> utf8ToCp1251(std::string_view text) {
    return convert("CP1251", "UTF-8", text);
}

}  // namespace vesk::platform
