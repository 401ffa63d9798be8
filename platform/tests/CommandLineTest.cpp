// Reading a windowed program's command line before its GUI starts.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vesk::platform {
namespace {

// root takes a value, which the help and the missing-value message call папка; verbose takes none
// and refuses one.
const CommandOption kOptions[] = {
    {"root", "папка", "Папка установки."},
    {"verbose", "", "Подробно."},
};

CommandLine parse(const std::vector<std::string>& args) {
    return parseCommandLine(args, "Prog", "Описание программы.", kOptions);
}

// Each row must end in Run with exactly these values. The first = ends the name, so --root=/x=y
// gives /x=y. Toolkit options and the words they consume, such as offscreen after -platform, must
// not show up in the values.
TEST(CommandLine, AcceptedArguments) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> values;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--root", "/a b"}, {{"root", "/a b"}}},
        {{"--root=/x=y"}, {{"root", "/x=y"}}},
        {{"--root", "--verbose"}, {{"root", "--verbose"}}},  // a value may look like an option
        {{"--verbose", "--root", "r"}, {{"verbose", ""}, {"root", "r"}}},
        // The GUI toolkit's own options are left to it, with one dash or two.
        {{"-platform", "offscreen", "--root", "r"}, {{"root", "r"}}},
        {{"--platform", "vnc:size=800x600"}, {}},
        {{"-display", ":0", "-style=fusion", "-reverse", "-stylesheet", "a.qss"}, {}},
        {{"-qwindowgeometry", "640x480+0+0", "-qmljsdebugger=port:1234"}, {}},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.args);
        // The text is printed on failure because a refused line carries its reason there.
        EXPECT_EQ(CommandLine::Outcome::Run, line.outcome) << line.text;
        EXPECT_EQ(c.values, line.values) << line.text;
    }
}

// Help wins over arguments that are valid by themselves: in the last row root has already been
// given r, yet no values come back.
TEST(CommandLine, HelpListsEveryOption) {
    // The first element spells out its type, since bare braced lists give the loop nothing to
    // deduce an element type from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-?"}, {"--root", "r", "--help"}}) {
        const CommandLine line = parse(args);
        ASSERT_EQ(CommandLine::Outcome::Help, line.outcome);
        EXPECT_TRUE(line.values.empty());
        // The whole text is compared, so spacing and the order of kOptions count. The help entry
        // comes from the parser: kOptions does not hold it.
        EXPECT_EQ(
            "Использование: Prog [--root <папка>] [--verbose]\n"
            "Описание программы.\n\n"
            "Параметры:\n"
            "  -h, --help\n      Показать эту справку.\n"
            "  --root <папка>\n      Папка установки.\n"
            "  --verbose\n      Подробно.\n",
            line.text);
    }
}

// A refused line returns no values, even when an earlier argument was good, as in --root a
// --root=b. -root is unknown although toolkit options pass with one dash or two.
TEST(CommandLine, RefusalsNameTheArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string why;
    };
    const Case cases[] = {
        {{"--bogus"}, "неизвестный параметр «--bogus»"},
        {{"-root", "r"}, "неизвестный параметр «-root»"},
        {{"-rv"}, "неизвестный параметр «-rv»"},
        {{"--"}, "неизвестный параметр «--»"},
        {{"extra"}, "лишний параметр «extra»"},
        {{"-"}, "лишний параметр «-»"},
        {{"--root"}, "у параметра «--root» нет значения (папка)"},
        {{"--root="}, "у параметра «--root» нет значения (папка)"},
        {{"--root", ""}, "у параметра «--root» нет значения (папка)"},
        {{"--root", "a", "--root=b"}, "параметр «--root» задан дважды"},
        {{"--verbose=1"}, "параметр «--verbose» не принимает значения"},
        {{"--help=1"}, "неизвестный параметр «--help=1»"},
        {{"-platform"}, "у параметра «-platform» нет значения"},
        {{"-reverse=1"}, "неизвестный параметр «-reverse=1»"},
        // Help does not hide a wrong argument.
        {{"--help", "--bogus"}, "неизвестный параметр «--bogus»"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.args);
        ASSERT_EQ(CommandLine::Outcome::Refused, line.outcome) << c.why;
        EXPECT_TRUE(line.values.empty());
        // Only the two ends are compared: the program name with the reason, then the pointer to
        // --help.
        EXPECT_TRUE(line.text.starts_with("Prog: " + c.why)) << line.text;
        EXPECT_TRUE(line.text.ends_with(".\nСправка: Prog --help\n")) << line.text;
    }
}

}  // namespace
}  // namespace vesk::platform
