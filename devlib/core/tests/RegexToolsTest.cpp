#include "devlib/core/RegexTools.h"

#include "devlib/core/LogMesArg.h"

#include <gtest/gtest.h>
#include <boost/regex.hpp>

#include <string>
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
