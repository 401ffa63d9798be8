#include "devlib/core/RegexTools.h"

#include "devlib/core/LogMesArg.h"

#include <gtest/gtest.h>
#include <boost/regex.hpp>

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

TEST(RegexTools, Search) {
    struct Case {
        std::string pattern;
        std::string text;
        bool caseSensitive;
        int group;
        std::string result;
    };
    const std::string dayFolder = R"(^(2\d{3}-[A-Za-z]{3}-\d{2})$)";
    const std::vector<Case> cases = {
        {dayFolder, "2026-Dec-16", false, 1, "2026-Dec-16"},
        {dayFolder, "2026-Dec-16x", false, 1, ""},
        {dayFolder, "1999-Dec-16", false, 1, ""},
        {"ab+", "xxABBBy", false, 0, "ABBB"},
        {"ab+", "xxABBBy", true, 0, ""},
        {"ab+", "xxabby", true, 1, ""},  // no group 1 in the pattern
        {"(a)|(b)", "b", false, 1, ""},  // group did not take part
        {"(a)|(b)", "b", false, 2, "b"},
        {"", "text", false, 0, ""},
        {"x", "", false, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, regexSearch(c.pattern, c.text, c.caseSensitive, c.group))
            << c.pattern << " on " << c.text;
    EXPECT_THROW(regexSearch("(unclosed", "text"), boost::regex_error);
}

// Boost 1.74's parser never returns on a possessive quantifier followed by a comment and
// then an ordinary character; such a pattern is refused as invalid instead.
TEST(RegexTools, APossessiveQuantifierFollowedByACommentIsRefused) {
    for (const std::string pattern : {"a?+(?#x)b", "a++(?#x)(?#y)b", "a{2}+(?#x)|b", "(a)?+(?#x)b",
                                      "a*?+(?#x)b", "a?+(?#x) "}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(regexSearch(pattern, "aab"), boost::regex_error);
        std::string text = "aab";
        const std::vector<std::string> patterns = {pattern};
        EXPECT_THROW(extractPlaceholders(text, patterns, nullptr), boost::regex_error);
        EXPECT_FALSE(regexReplaceAll(pattern, "x", text));
        EXPECT_EQ("aab", text);
    }
    // Nothing or a group after the comment, or no possessive quantifier before it.
    const std::vector<std::pair<std::string, std::string>> valid = {
        {"a?+(?#x)", "a"}, {"a*+(?#x)(b)", "aab"}, {"a+(?#x)b", "aab"}, {"(?#x)a++b", "aab"}};
    for (const auto& [pattern, found] : valid)
        EXPECT_EQ(found, regexSearch(pattern, "aab")) << pattern;
}

// The matcher judges a range without regard to case by its lower-case ends: "[X-r]" is
// "x" to "r" then, an invalid range, while it is valid where case matters.
TEST(RegexTools, APatternMayBeValidOnlyWhereCaseMatters) {
    const std::string range = R"(id=([X-r-]\~?n)*r)";
    const std::string text = "id=anbnr";
    EXPECT_EQ("id=anbnr", regexSearch(range, text, true));
    EXPECT_THROW(regexSearch(range, text, false), boost::regex_error);

    const std::vector<std::string> patterns = {range};
    std::string placeholders = text;
    std::vector<CLogMesArg> args;
    EXPECT_EQ(1, extractPlaceholders(placeholders, patterns, &args, true));
    EXPECT_EQ("id=an%1r", placeholders);  // group 1 holds its last repetition
    ASSERT_EQ(1u, args.size());
    EXPECT_EQ("bn", args[0].toText());
    placeholders = text;
    EXPECT_THROW(extractPlaceholders(placeholders, patterns, &args, false), boost::regex_error);
    EXPECT_EQ(text, placeholders);

    std::string replaced = text;
    EXPECT_TRUE(regexReplaceAll(range, "x", replaced, true));
    EXPECT_EQ("x", replaced);
    replaced = text;
    EXPECT_FALSE(regexReplaceAll(range, "x", replaced, false));
    EXPECT_EQ(text, replaced);
}

TEST(RegexTools, ReplaceAll) {
    std::string text = "a1b22c333";
    EXPECT_TRUE(regexReplaceAll(R"((\d+))", "<$1>", text));
    EXPECT_EQ("a<1>b<22>c<333>", text);
    EXPECT_TRUE(regexReplaceAll("(b)|(c)", "(?1B:C)", text));
    EXPECT_EQ("a<1>B<22>C<333>", text);
    EXPECT_FALSE(regexReplaceAll("([", "x", text));
    EXPECT_EQ("a<1>B<22>C<333>", text);
}

TEST(RegexTools, FindKeyValue) {
    const std::string text = "Name=\"cam one\"; Port: 5015 Mode=auto-1\r\nPath=/a/b c\r\n";
    EXPECT_EQ("cam one", regexFindKeyValue(text, "name"));
    EXPECT_EQ("", regexFindKeyValue(text, "name", KeyValueCaseSensitive));
    EXPECT_EQ("5015", regexFindKeyValue(text, "Port"));
    EXPECT_EQ("auto-1", regexFindKeyValue(text, "Mode=", KeyValueWordOnly));
    EXPECT_EQ("/a/b c", regexFindKeyValue(text, "Path", KeyValueToLineEnd));
    EXPECT_EQ("", regexFindKeyValue(text, ""));
    EXPECT_EQ("", regexFindKeyValue("", "Port"));
    // Pattern characters in the key are taken literally.
    EXPECT_EQ("", regexFindKeyValue(text, ".*"));
    EXPECT_EQ("7", regexFindKeyValue("a+b=7", "a+b"));
}

std::string repeated(const std::string& piece, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += piece;
    return text;
}

// Values up to the line end are found in time proportional to the text, whatever it holds,
// with the same choice as the plain pattern: the first key whose line ends in CR LF, one
// white-space character after the separator taken when that works.
TEST(RegexTools, FindKeyValueUpToTheLineEndOnLongTexts) {
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        std::string value;
    };
    const std::string ids = repeated("id=", 30000);
    const std::vector<Case> cases = {
        {"no line end", ids, "id", ""},
        {"line end after many keys", ids + "\r\n", "id", ids.substr(3)},
        {"ten times as long", repeated("id=", 300000), "ID", ""},
        {"lines ended by LF alone", repeated("id=x\n", 30000) + "id=v\r\n", "id", "v"},
        {"white space kept out when the line ends", "id= a\r\n", "id", "a"},
        {"white space that is the line feed", "id=\nx\r\n", "id", "x"},
        {"a key whose line does not end in CR LF", "id= a\nid=b\r\n", "id", "b"},
        {"empty value", "id=\r\nid=b\r\n", "id", ""},
        {"key with a colon", "x:1\r\n", "x:", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string value;
        EXPECT_NO_THROW(value = regexFindKeyValue(c.text, c.key, KeyValueToLineEnd));
        EXPECT_EQ(c.value, value);
    }
    EXPECT_EQ(ids.substr(3), regexFindKeyValue(ids, "id"));
}

// A search that the matcher gives up counts as finding nothing; it never throws.
TEST(RegexTools, SearchThatTheMatcherGivesUpFindsNothing) {
    const std::string heavy = R"(id=([^\r\n]*?)\r\n)";
    std::string text = repeated("id=", 30000) + " port 5";
    std::string found = "x";
    EXPECT_NO_THROW(found = regexSearch(heavy, text, false, 1));
    EXPECT_EQ("", found);

    const std::vector<std::string> patterns = {heavy, R"(port (\d+))"};
    std::vector<CLogMesArg> args;
    int replaced = -1;
    EXPECT_NO_THROW(replaced = extractPlaceholders(text, patterns, &args));
    EXPECT_EQ(1, replaced);
    ASSERT_EQ(1u, args.size());
    EXPECT_EQ(5u, args[0].toUInt64());
    EXPECT_TRUE(text.ends_with(" port %1"));
}

TEST(RegexTools, ExtractPlaceholders) {
    std::string text = "Camera 12 on port -5 named front";
    const std::vector<std::string> patterns = {R"(Camera (\d+))", R"(port (-?\d+))",
                                               R"(named (\w+))", R"(absent (\d+))"};
    std::vector<CLogMesArg> args;
    EXPECT_EQ(3, extractPlaceholders(text, patterns, &args));
    EXPECT_EQ("Camera %1 on port %2 named %3", text);
    ASSERT_EQ(3u, args.size());
    EXPECT_EQ(CLogMesArg::UInt8, args[0].type());
    EXPECT_EQ(12u, args[0].toUInt64());
    EXPECT_EQ(-5, args[1].toInt64());
    EXPECT_EQ("front", args[2].toText());

    // A value that only begins with digits keeps all of its characters.
    std::string mixed = "board 12abc 0";
    args.clear();
    const std::vector<std::string> words = {R"(board (\w+))", R"( (\d)$)"};
    EXPECT_EQ(2, extractPlaceholders(mixed, words, &args));
    EXPECT_EQ("board %1 %2", mixed);
    ASSERT_EQ(2u, args.size());
    EXPECT_EQ("12abc", args[0].toText());
    EXPECT_EQ("0", args[1].toText());  // zero is no value, as the rule has it

    std::string none = "nothing here";
    EXPECT_EQ(0, extractPlaceholders(none, patterns, nullptr));
    std::string empty;
    EXPECT_EQ(0, extractPlaceholders(empty, patterns, nullptr));
}

}  // namespace
}  // namespace vesk
