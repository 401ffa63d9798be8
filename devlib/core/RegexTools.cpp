#include "devlib/core/RegexTools.h"

#include "devlib/core/LogMesArg.h"

#include <boost/regex.hpp>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace vesk {

namespace {

// Whether Boost 1.74's parser would never return on the pattern: after a possessive
// quantifier ("*+", "?+", "++", "}+", white space allowed before the "+" under (?x)) it
// skips comments "(?#...)" and then loops for ever on any character other than "(", a
// quantifier or the end. Judged on the bare text, so a few such sequences that are not
// quantifiers (escaped or in a set) are refused too.
bool possessiveThenComment(const std::string& pattern) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto isComment = [&](std::size_t at) { return pattern.compare(at, 3, "(?#") == 0; };
    for (std::size_t plus = pattern.find('+', 1); plus != std::string::npos;
         plus = pattern.find('+', plus + 1)) {
        std::size_t before = plus;
        while (before > 0 && isSpace(pattern[before - 1]))
            --before;
        if (before == 0 ||
            std::string_view("*+?}").find(pattern[before - 1]) == std::string_view::npos)
            continue;
        std::size_t at = plus + 1;
        bool comment = false;
        for (;;) {
            const std::size_t from = at;
            while (at < pattern.size() && isSpace(pattern[at]))
                ++at;
            if (at < pattern.size() && isComment(at)) {
                const std::size_t close = pattern.find(')', at + 3);
                at = close == std::string::npos ? pattern.size() : close + 1;
                comment = true;
                continue;
            }
            if (!comment)
                break;
            // Without (?x) white space after a comment is an ordinary character.
            if (at != from || (at < pattern.size() && std::string_view("(*+?{").find(pattern[at]) ==
                                                          std::string_view::npos))
                return true;
            break;
        }
    }
    return false;
}

// An invalid pattern throws boost::regex_error.
boost::regex compile(const std::string& pattern, bool caseSensitive) {
    if (possessiveThenComment(pattern))
        throw boost::regex_error(boost::regex_constants::error_badrepeat);
    boost::regex::flag_type flags = boost::regex::perl;
    if (!caseSensitive)
        flags |= boost::regex::icase;
    return boost::regex(pattern, flags);
}

// The first match in [first, last). A search that the matcher gives up (too complex for its
// bounds, out of stack or memory) counts as finding nothing.
bool search(std::string::const_iterator first, std::string::const_iterator last,
            boost::smatch& match, const boost::regex& re) {
    try {
        return boost::regex_search(first, last, match, re);
    } catch (const std::exception&) {
        return false;
    }
}

bool search(const std::string& text, boost::smatch& match, const boost::regex& re) {
    return search(text.begin(), text.end(), match, re);
}

// The value of prefix + "([^\r\n]*?)\r\n" (prefix = key, separator, "\s?" as group 1) without
// the pattern itself, which retries the whole rest of a line at every key on it and so takes
// time growing with the square of a long line. For each key in turn (leftmost first, as the
// pattern tries them), the value can only end at the first CR or LF after it, which must
// begin CR LF; that break is found once per stretch of text.
std::string valueUpToCrLf(const std::string& text, const boost::regex& prefix) {
    std::size_t breakFrom = std::string::npos;  // the last search for a break began here...
    std::size_t breakAt = std::string::npos;    // ...and found it here (npos: none)
    const auto valueFrom = [&](std::size_t from, std::string& value) {
        if (breakFrom == std::string::npos || from < breakFrom ||
            (breakAt != std::string::npos && from > breakAt)) {
            breakFrom = from;
            breakAt = text.find_first_of("\r\n", from);
        }
        if (breakAt == std::string::npos || text.compare(breakAt, 2, "\r\n") != 0)
            return false;
        value = text.substr(from, breakAt - from);
        return true;
    };
    boost::smatch match;
    for (auto from = text.begin(); search(from, text.end(), match, prefix);) {
        const auto end = static_cast<std::size_t>(match[0].second - text.begin());
        std::string value;
        // With the white-space character first, as the greedy "\s?" tries it.
        if (valueFrom(end, value))
            return value;
        if (match[1].length() != 0 && valueFrom(end - 1, value))
            return value;
        from = match[0].first + 1;
    }
    return {};
}

std::string escapeForRegex(const std::string& text) {
    static const boost::regex special(R"([.^$|()\[\]{}*+?\\\-=:#&@/,;])");
    return boost::regex_replace(text, special, R"(\\$&)",
                                boost::match_default | boost::format_perl);
}

// A number only when the whole text is one: "12abc" stays a text, so nothing is lost.
CLogMesArg argumentFromText(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    std::uint64_t u = 0;
    if (const auto r = std::from_chars(first, last, u);
        r.ec == std::errc() && r.ptr == last && u != 0)
        return CLogMesArg(u);
    std::int64_t s = 0;
    if (const auto r = std::from_chars(first, last, s);
        r.ec == std::errc() && r.ptr == last && s != 0)
        return CLogMesArg(s);
    return CLogMesArg(text);
}

}  // namespace

std::string regexSearch(std::string pattern, const std::string& text, bool caseSensitive,
                        int group) {
    if (text.empty() || pattern.empty())
        return {};
    const boost::regex re = compile(pattern, caseSensitive);
    boost::smatch match;
    if (!search(text, match, re))
        return {};
    if (group < 0 || static_cast<std::size_t>(group) >= match.size() || !match[group].matched)
        return {};
    return match[group].str();
}

std::string regexFindKeyValue(const std::string& text, std::string key, int flags) {
    if (text.empty() || key.empty())
        return {};
    const bool caseSensitive = flags & KeyValueCaseSensitive;
    const bool wordOnly = flags & KeyValueWordOnly;
    const char last = key.back();
    // The key is matched literally: its characters never act as pattern syntax.
    std::string prefix = escapeForRegex(key);
    if (last != '=' && last != ':')
        prefix += "[=:]";
    prefix += R"((\s?))";

    const std::string word = R"(A-Za-z0-9\-)";
    const std::string punct = R"(;:,./_=#+?&)";
    const std::string quotedSet = wordOnly ? word : word + punct + R"(@\s)";
    std::string value = regexSearch(prefix + "\"([" + quotedSet + "]+)\"", text, caseSensitive, 2);
    if (!value.empty())
        return value;
    if (flags & KeyValueToLineEnd)
        return valueUpToCrLf(text, compile(prefix, caseSensitive));
    const std::string plainSet = wordOnly ? word : word + punct;
    return regexSearch(prefix + "([" + plainSet + "]+)", text, caseSensitive, 2);
}

bool regexReplaceAll(std::string pattern, std::string format, std::string& text,
                     bool caseSensitive) {
    try {
        const boost::regex re = compile(pattern, caseSensitive);
        std::string result =
            boost::regex_replace(text, re, format, boost::match_default | boost::format_all);
        text = std::move(result);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int extractPlaceholders(std::string& text, std::span<const std::string> patterns,
                        std::vector<CLogMesArg>* args, bool caseSensitive) {
    if (text.empty())
        return 0;
    int replaced = 0;
    for (const std::string& pattern : patterns) {
        const boost::regex re = compile(pattern, caseSensitive);
        boost::smatch match;
        if (!search(text, match, re) || match.size() < 2 || !match[1].matched ||
            match[1].length() == 0)
            continue;
        const auto pos = static_cast<std::size_t>(match.position(1));
        const auto len = static_cast<std::size_t>(match.length(1));
        if (args)
            args->push_back(argumentFromText(match[1].str()));
        std::string placeholder = std::to_string(++replaced);
        placeholder.insert(placeholder.begin(), '%');
        text.replace(pos, len, placeholder);
    }
    return replaced;
}

}  // namespace vesk
