// Regular-expression helpers (Perl syntax).
//
// A search that the matcher gives up (a pattern too complex for the text, beyond the
// matcher's bounds) counts as finding nothing: no call throws for it. Only an invalid
// pattern given by the caller throws, from regexSearch and extractPlaceholders; a
// possessive quantifier followed by a comment, as in "a?+(?#note)b", counts as invalid
// (Boost 1.74's parser never returns on it).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vesk {

class CLogMesArg;

// Text of capture group `group` (0 = whole match) of the first match; "" when the
// text or pattern is empty, nothing matches or the group took no part.
// An invalid pattern throws boost::regex_error.
std::string regexSearch(std::string pattern, const std::string& text, bool caseSensitive = false,
                        int group = 0);

// Flag bits of regexFindKeyValue.
enum RegexKeyValueFlags : int {
    KeyValueCaseSensitive = 1,
    KeyValueWordOnly = 2,   // letters, digits and "-" only
    KeyValueToLineEnd = 4,  // an unquoted value runs to the next CR LF
};

// The value that follows `key` and "=" or ":" in a text (quoted values first); "" when
// there is none. Never throws; its time grows in proportion to the text.
std::string regexFindKeyValue(const std::string& text, std::string key, int flags = 0);

// Replaces every match using the full format syntax; false, text unchanged, when
// the pattern or the format is invalid.
bool regexReplaceAll(std::string pattern, std::string format, std::string& text,
                     bool caseSensitive = false);

// Turns values inside a finished text into placeholders: for each pattern in
// order whose group 1 matches non-empty, that text becomes "%n" and (when `args`
// is given) its value is appended as an argument. Returns the number of
// replacements; 0 when nothing was replaced. A whole non-zero decimal number becomes a
// number argument, anything else a text. An invalid pattern throws boost::regex_error.
int extractPlaceholders(std::string& text, std::span<const std::string> patterns,
                        std::vector<CLogMesArg>* args, bool caseSensitive = false);

}  // namespace vesk
