/*
 * Checks the scenario reader from text to BoardSpec values, and the fault function on fixed bytes.
 * One test reads a scenario using all four board kinds, one feeds broken texts and looks for the
 * reason in each error, one reads the demo file from the source tree, and the last compares
 * spoiled answers byte by byte or by length. No terminal is opened, and the tests share no state.
 */
#include "drivers/board-sim/BoardScenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vesk::boardsim {
namespace {

TEST(BoardScenario, ReadsBoardsLinksAndFaults) {
    const BoardScenarioResult r = parseBoardScenario(R"(
boards:
  - name: di1
    kind: di
    links: [{size: 11, inputs: 0x155}, null, {size: 9, inputs: [1, 2]}]
    faults: [none, silence, {delay: 30}, vanish]
  - {name: wd, kind: watchdog, inputs: 0x5A, watchdog: false}
  - {name: sw, kind: vantor, inputs: 24, older: true}
  - {name: old, kind: comswitcher}
)");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.boards.size(), 4u);
    const BoardSpec& di = r.boards[0];
    EXPECT_EQ(di.links[0].size, 11);
    EXPECT_EQ(di.links[0].inputs.front(), 0x155);
    // A null entry still takes its place, so the next link keeps index 2.
    EXPECT_EQ(di.links[1].size, 0);
    EXPECT_EQ(di.links[2].inputs.size(), 2u);
    ASSERT_EQ(di.faults.size(), 4u);
    EXPECT_EQ(di.faults[3].kind, Fault::Kind::Vanish);
    EXPECT_EQ(di.faults[1].kind, Fault::Kind::Silence);
    EXPECT_EQ(di.faults[2].delayMs, 30);
    EXPECT_FALSE(r.boards[1].watchdogWorks);
    EXPECT_EQ(r.boards[1].wdInputs, 0x5A);
    EXPECT_TRUE(r.boards[2].olderModel);
    // No inputs key was given, so this is the default of BoardSpec.
    EXPECT_EQ(r.boards[3].switcherInputs, 16);
}

TEST(BoardScenario, DamagedOrHostileScenariosAreRefusedWithAReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    // The reason is only a piece of the expected message, so the wording around it may change. The
    // last text is built with its length because a zero byte inside would otherwise end it early.
    const std::vector<Case> cases = {
        {"", "must be a map"},
        {"boards: []", "boards must be a list"},
        {"boards: [{kind: di}]", "needs its name and kind"},
        {"boards: [{name: a, kind: modem}]", "unknown board kind"},
        {"boards: [{name: a b, kind: di}]", "no blanks"},
        {"boards: [{name: a, kind: di}, {name: a, kind: wd}]", ""},
        {"boards: [{name: a, kind: di}, {name: a, kind: watchdog}]", "named twice"},
        {"boards: [{name: a, kind: di, links: [{size: 10}]}]", "8, 9 or 11"},
        {"boards: [{name: a, kind: di, links: [{}, {}, {}, {}, {}]}]", "at most four"},
        {"boards: [{name: a, kind: di, inputs: 3}]", "belong to its links"},
        {"boards: [{name: a, kind: vantor, watchdog: true}]", "does not belong"},
        {"boards: [{name: a, kind: vantor, inputs: 100}]", "1..99"},
        {"boards: [{name: a, kind: di, faults: [melt]}]", "unknown fault"},
        {"boards: [{name: a, kind: di, faults: [{delay: -1}]}]", "0..10000"},
        {"boards: [{name: a, kind: di, links: [{size: 9, inputs: []}]}]", "must not be empty"},
        {"boards: [{name: a, kind: di", ""},
        {std::string(3000, '{'), ""},
        {std::string("\xEF\xBB\xBF\x00\x01", 5), ""},
    };
    for (const Case& k : cases) {
        const BoardScenarioResult r = parseBoardScenario(k.text);
        // The text is cut to 60 characters so that the row of 3000 braces does not flood the
        // report.
        EXPECT_FALSE(r.error.empty()) << k.text.substr(0, 60);
        EXPECT_NE(r.error.find(k.reason), std::string::npos) << r.error;
        // A refused scenario returns no boards, even where the first was fine, as in the row
        // naming a twice.
        EXPECT_TRUE(r.boards.empty());
    }
}

TEST(BoardScenario, TheDemoBoardsAreValid) {
    std::ifstream in(VESK_SOURCE_DIR "/drivers/board-sim/demo.yaml");
    std::stringstream text;
    text << in.rdbuf();
    const BoardScenarioResult r = parseBoardScenario(text.str());
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.boards.size(), 3u);
}

TEST(Boards, SpoiledAnswers) {
    const Bytes a = {0x02, 0x10, 0x20, 0x03};
    EXPECT_EQ(spoil(a, {Fault::Kind::None}), a);
    EXPECT_EQ(spoil(a, {Fault::Kind::Silence}), Bytes{});
    EXPECT_EQ(spoil(a, {Fault::Kind::Short}), (Bytes{0x02, 0x10, 0x20}));
    EXPECT_EQ(spoil(a, {Fault::Kind::Drop}), (Bytes{0x02, 0x10, 0x03}));
    EXPECT_EQ(spoil(a, {Fault::Kind::Garbage}), (Bytes{0x55, 0xAA, 0x55, 0xAA}));
    // Three bytes go in front, 4 + 3 = 7; the suffix below adds two, 4 + 2 = 6.
    EXPECT_EQ(spoil(a, {Fault::Kind::Prefix}).size(), 7u);
    EXPECT_EQ(spoil(a, {Fault::Kind::Suffix}).size(), 6u);
    EXPECT_EQ(spoil(a, {Fault::Kind::Vanish}), (Bytes{0x02, 0x10}));
    // An empty answer has no last byte to cut and stays empty.
    EXPECT_EQ(spoil({}, {Fault::Kind::Short}), Bytes{});
}

}  // namespace
}  // namespace vesk::boardsim
