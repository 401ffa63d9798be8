// The regular-expression helpers on outside text and patterns. A search never throws unless
// the caller's pattern is invalid; a key's value up to the line end is the one the plain
// pattern gives (compared on short texts, where the pattern itself is quick).
//
// Input: [flags] [key length k] [k bytes key] [pattern length m] [m bytes pattern] [text].
#include "devlib/core/LogMesArg.h"
#include "devlib/core/RegexTools.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::string take(const std::uint8_t*& data, std::size_t& size, std::size_t limit) {
    if (size == 0)
        return {};
    const std::size_t n = std::min<std::size_t>({data[0], size - 1, limit});
    std::string piece(reinterpret_cast<const char*>(data + 1), n);
    data += n + 1;
    size -= n + 1;
    return piece;
}

bool isPlainKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// What the plain pattern finds for a value up to the line end, quoted values first.
std::string plainKeyValue(const std::string& text, const std::string& key, int flags) {
    boost::regex::flag_type options = boost::regex::perl;
    if (!(flags & vesk::KeyValueCaseSensitive))
        options |= boost::regex::icase;
    const std::string prefix = key + R"([=:]\s?)";
    const std::string quotedSet =
        (flags & vesk::KeyValueWordOnly) ? R"(A-Za-z0-9\-)" : R"(A-Za-z0-9\-;:,./_=#+?&@\s)";
    boost::smatch match;
    const boost::regex quoted(prefix + "\"([" + quotedSet + "]+)\"", options);
    if (boost::regex_search(text, match, quoted))
        return match[1].str();
    const boost::regex lineEnd(prefix + R"(([^\r\n]*?)\r\n)", options);
    return boost::regex_search(text, match, lineEnd) ? match[1].str() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int flags = data[0] & 7;
    ++data;
    --size;
    const std::string key = take(data, size, 32);
    const std::string pattern = take(data, size, 64);
    const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));

    const std::string value = vesk::regexFindKeyValue(text, key, flags);
    if ((flags & vesk::KeyValueToLineEnd) && isPlainKey(key) && text.size() <= 256)
        check(value == plainKeyValue(text, key, flags));

    const bool caseSensitive = flags & 1;
    bool valid = true;
    if (pattern.find("(?#") != std::string::npos) {
        // Boost's parser may never return on a comment after a possessive quantifier; the
        // tools refuse such patterns, so their own verdict stands for patterns with comments.
        std::string none;
        valid = vesk::regexReplaceAll(pattern, "", none, caseSensitive);
    } else {
        try {
            boost::regex(pattern, caseSensitive ? boost::regex::perl
                                                : boost::regex::perl | boost::regex::icase);
        } catch (const boost::regex_error&) {
            valid = false;
        }
    }
    const std::string shortText = text.substr(0, 96);
    try {
        (void)vesk::regexSearch(pattern, shortText, caseSensitive, flags);
        std::string placeholders = shortText;
        std::vector<vesk::CLogMesArg> args;
        const std::vector<std::string> patterns = {pattern};
        // With the case sensitivity the pattern was judged by: "[X-r]" is valid, but not
        // without regard to case, where the range's ends become "x" and "r".
        const int replaced =
            vesk::extractPlaceholders(placeholders, patterns, &args, caseSensitive);
        check(replaced == static_cast<int>(args.size()));
    } catch (const boost::regex_error&) {
        check(!valid || pattern.empty());
    }
    std::string replaced = shortText;
    (void)vesk::regexReplaceAll(pattern, key, replaced, caseSensitive);
    return 0;
}
