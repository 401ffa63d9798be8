// The DI and watchdog board test: the board entry and the squares as rules, answers decoded
// into square states, and the whole exchange with simulated boards on pseudo-terminals,
// including boards that stay silent or answer garbage.
#include "testtool/checks/DIBoardRules.h"

#include "testing/ThreadCpuTime.h"
#include "testtool/core/tests/BoardSim.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vesk::testtool {
namespace {

using namespace std::chrono_literals;

// An entry: COM number, link sizes, and every input mode NO (2) unless changed.
DIBoardEntry board(std::uint8_t com, std::initializer_list<std::uint8_t> sizes) {
    DIBoardEntry e{};
    e[0] = com;
    std::uint8_t links = 0;
    for (const std::uint8_t size : sizes)
        e[static_cast<std::size_t>(2 + links++)] = size;
    e[1] = links;
    for (std::size_t i = 8; i < 32; ++i)
        e[i] = 0xAA;
    return e;
}

void setMode(DIBoardEntry& e, int link, int input, int mode) {
    std::uint8_t& byte = e[static_cast<std::size_t>(8 + 4 * link + input / 4)];
    const int shift = 2 * (input % 4);
    byte = static_cast<std::uint8_t>((byte & ~(3 << shift)) | (mode << shift));
}

// States of link i's squares 0..10.
std::vector<std::int32_t> states(const DiBoardModel& m, int link) {
    std::vector<std::int32_t> s;
    for (int j = 0; j < DiShapesPerLink; ++j)
        s.push_back(m.state(DiBoardModel::shapeOf(link, j)));
    return s;
}

std::vector<ShapeColour> colours(const DiBoardModel& m, int link) {
    std::vector<ShapeColour> c;
    for (int j = 0; j < DiShapesPerLink; ++j)
        c.push_back(m.colour(DiBoardModel::shapeOf(link, j)));
    return c;
}

// The states a word gives to the first `count` inputs (bit k = input k + 1, 1 open).
std::vector<std::int32_t> bits(std::uint32_t word, int count, std::int32_t rest = -1) {
    std::vector<std::int32_t> s;
    for (int k = 0; k < DiShapesPerLink; ++k)
        s.push_back(k < count ? static_cast<std::int32_t>((word >> k) & 1) : rest);
    return s;
}

constexpr auto S = ShapeColour::Silver;
constexpr auto L = ShapeColour::Lime;

TEST(DiBoardRules, EntryFields) {
    DIBoardEntry e = board(3, {11, 9, 8});
    EXPECT_EQ(diLinkKind(e, 0), 11);
    EXPECT_EQ(diLinkKind(e, 1), 9);
    EXPECT_EQ(diLinkKind(e, 2), 8);
    EXPECT_EQ(diLinkKind(e, 3), 0);
    EXPECT_EQ(diLinkKind(e, 4), 0);
    setMode(e, 1, 9, 1);
    setMode(e, 3, 10, 3);
    EXPECT_EQ(diInputMode(e, 1, 9), 1);
    EXPECT_EQ(diInputMode(e, 1, 10), 2);
    EXPECT_EQ(diInputMode(e, 3, 10), 3);
    EXPECT_EQ(e[22], 0xBA);  // link 3, inputs 9..11: bits 4..5 of byte 22
    EXPECT_EQ(diInputMode(e, 0, 11), 0);
    EXPECT_EQ(diOutputLinkCount(e), 1);
    EXPECT_EQ(diPanelText(e, false), " COM - 3 (28-2 )");
    EXPECT_EQ(diPanelText(board(5, {8}), true), " COM - 5 (8-0 ) + WD");
    EXPECT_EQ(diPanelText(board(12, {9, 9, 11, 11}), false), " COM - 12 (40-4 )");
}

TEST(DiBoardRules, CaptionsAndItems) {
    EXPECT_EQ(diLinkCaptions(1), std::string(123, ' ') + "звено-1 ");
    EXPECT_EQ(diLinkCaptions(2),
              std::string(77, ' ') + "звено-2" + std::string(31, ' ') + "звено-1 ");
    EXPECT_EQ(diLinkCaptions(4), " зв-4" + std::string(22, ' ') + "звено-3" + std::string(31, ' ') +
                                     "звено-2" + std::string(31, ' ') + "звено-1 ");
    EXPECT_EQ(diLinkCaptions(3), std::string(31, ' ') + "звено-3" + std::string(31, ' ') +
                                     "звено-2" + std::string(31, ' ') + "звено-1 ");
    EXPECT_EQ(diLinkCaptions(0), "");
    EXPECT_EQ(diLinkCaptions(5), "");
    EXPECT_EQ(diFormCaption(WatchdogBoardIndex, 3), "Проверка VESK-WD/DI ");
    EXPECT_EQ(diFormCaption(0, 1), "Проверка платы цифровых входов ");
    EXPECT_EQ(diFormCaption(2, 3), "Проверка платы цифровых входов. Плата 3");
    EXPECT_EQ(relayItems(1), std::vector<std::string>{"1    "});
    EXPECT_EQ(relayItems(3), (std::vector<std::string>{"3    ", "2    ", "1    "}));
    EXPECT_TRUE(relayItems(0).empty());
}

TEST(DiBoardRules, SquaresPerLinkKind) {
    const auto places = diShapePlaces(board(1, {11, 9, 0, 8}));
    for (int j = 0; j < DiShapesPerLink; ++j) {
        EXPECT_TRUE(places[static_cast<std::size_t>(j)].visible) << j;
        EXPECT_FALSE(places[static_cast<std::size_t>(22 + j)].visible) << j;
        EXPECT_EQ(places[static_cast<std::size_t>(33 + j)].visible, j < 8) << j;
    }
    // Right to left, 15 apart; link 0 rightmost.
    EXPECT_EQ(places[1].left, places[0].left - 15);
    EXPECT_LT(places[11].left, places[10].left);
    // The outputs of the nine-input link move below the panel, under its squares 5 and 6.
    EXPECT_EQ(places[20],
              (ShapePlace{places[15].left, DiShapeTop + DiPanelHeight + DiShapeSize, true}));
    EXPECT_EQ(places[21],
              (ShapePlace{places[16].left, DiShapeTop + DiPanelHeight + DiShapeSize, true}));
    EXPECT_EQ(places[19].top, DiShapeTop);
    EXPECT_GE(places[20].top, DiPanelTop + DiPanelHeight);
}

TEST(DiBoardRules, ShowStatesAndCommands) {
    DIBoardEntry e = board(1, {11, 9, 8, 9});
    setMode(e, 1, 9, 1);   // output 1 of link 1 closed
    setMode(e, 3, 9, 3);   // output 1 of link 3 as it was
    setMode(e, 3, 10, 0);  // output 2 of link 3 closed
    DiBoardModel m;
    m.flipOutput(3, 1);  // left by an earlier showing: open
    m.show(e, false);
    EXPECT_EQ(states(m, 0), bits(0, 0));
    EXPECT_EQ(states(m, 1), (std::vector<std::int32_t>{-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1}));
    EXPECT_EQ(states(m, 3), (std::vector<std::int32_t>{-1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0}));
    for (int s = 0; s < DiShapes; ++s)
        EXPECT_EQ(m.colour(s), S);
    EXPECT_EQ(m.polledLinks(), (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(m.command(0), 0x40);
    EXPECT_EQ(m.command(1), 0x44 | 0b10);
    EXPECT_EQ(m.command(2), 0x48);
    EXPECT_EQ(m.command(3), 0x4C | 0b01);
    // Pressing and releasing an output flips it for as long as it is held.
    m.flipOutput(1, 1);
    EXPECT_EQ(m.command(1), 0x44 | 0b11);
    m.flipOutput(1, 1);
    EXPECT_EQ(m.command(1), 0x44 | 0b10);

    DIBoardEntry none = e;
    none[1] = 0;
    m.show(none, false);
    EXPECT_TRUE(m.polledLinks().empty());
}

// Answers of a DI board and the states they give to the squares of a link.
TEST(DiBoardRules, AnswersIntoSquareStates) {
    using K = DiAnswer::Kind;
    struct Case {
        std::uint8_t kind;
        DiAnswer answer;
        std::vector<std::int32_t> states;
    };
    const Case cases[] = {
        // eleven inputs: every bit its input
        {11, {K::Word, 0x7FF}, bits(0x7FF, 11)},
        {11, {K::Word, 0x000}, bits(0x000, 11)},
        {11, {K::Word, 0x555}, bits(0x555, 11)},
        {11, {K::Word, 0xF2AA}, bits(0x2AA, 11)},
        // an eight-input answer to a link of eleven: inputs 9..11 have no reading
        {11, {K::EightInputs, 0xA5}, bits(0xA5, 8)},
        // eight inputs
        {8, {K::EightInputs, 0x5A}, bits(0x5A, 8)},
        {8, {K::EightInputs, 0xFE}, bits(0xFE, 8)},
        // nine inputs and two outputs read back in bits 9 and 10
        {9, {K::Word, 0x4F3}, bits(0x4F3, 11)},
        {9, {K::Word, 0x0FF}, bits(0x0FF, 11)},
        // ... and with an eight-input answer the outputs keep their states (open, closed)
        {9, {K::EightInputs, 0x0F}, {1, 1, 1, 1, 0, 0, 0, 0, -1, 1, 0}},
        // no answer: nothing read
        {11, {K::None, 0x555}, bits(0, 0)},
    };
    for (const Case& c : cases) {
        DIBoardEntry e = board(1, {c.kind});
        setMode(e, 0, 10, 1);  // a nine-input link's output 2 starts closed
        DiBoardModel m;
        m.show(e, false);
        EXPECT_EQ(m.takeAnswer(0, c.answer), c.answer.answered());
        std::vector<std::int32_t> want = c.states;
        if (c.kind == 9 && !c.answer.answered()) {
            want[9] = 1;
            want[10] = 0;
        }
        EXPECT_EQ(states(m, 0), want) << int{c.kind} << " " << c.answer.word;
        for (int j = 0; j < c.kind; ++j)
            EXPECT_EQ(m.colour(j), c.states[static_cast<std::size_t>(j)] == 0 ? L : S) << j;
    }
}

TEST(DiBoardRules, UnusedInputsAreNeverRead) {
    DIBoardEntry e = board(1, {11});
    setMode(e, 0, 3, 0);
    DiBoardModel m;
    m.show(e, false);
    m.takeAnswer(0, {DiAnswer::Kind::Word, 0x000});
    EXPECT_EQ(m.state(3), -1);
    EXPECT_EQ(m.colour(3), S);
    EXPECT_EQ(m.colour(2), L);
    m.takeAnswer(0, {DiAnswer::Kind::Word, 0x7FF});
    EXPECT_EQ(m.colour(2), S);
    // No answer keeps the colours.
    m.takeAnswer(0, {DiAnswer::Kind::Word, 0x000});
    m.takeAnswer(0, {});
    EXPECT_EQ(colours(m, 0)[0], L);
    EXPECT_EQ(states(m, 0), bits(0, 0));
}

// The watchdog/DI board's byte: all eight inputs are read, whatever its entry holds as
// input modes (an entry saved after a reset holds none).
TEST(DiBoardRules, WatchdogBoardReadsAllItsInputs) {
    DIBoardEntry e{};
    e[0] = 4;
    e[1] = 1;
    e[2] = 8;
    e[6] = 8;
    DiBoardModel m;
    m.show(e, true);
    EXPECT_EQ(m.polledLinks(), std::vector<std::int32_t>{0});
    for (int input = 0; input < 8; ++input) {
        const int answer = 0xFF & ~(1 << input);
        ASSERT_TRUE(m.takeWatchdogAnswer(0, answer));
        EXPECT_EQ(states(m, 0), bits(static_cast<std::uint32_t>(answer), 8)) << input;
        EXPECT_EQ(m.colour(input), L);
    }
    ASSERT_TRUE(m.takeWatchdogAnswer(0, 0x3C));
    EXPECT_EQ(colours(m, 0), (std::vector<ShapeColour>{L, L, S, S, S, S, L, L, S, S, S}));
    EXPECT_FALSE(m.takeWatchdogAnswer(0, -1));
    EXPECT_EQ(states(m, 0), bits(0, 0));
    EXPECT_EQ(colours(m, 0)[0], L);
}

TEST(DiBoardRules, RelayCheckSteps) {
    // Links with outputs at 1 and 3: the items "2", "1" choose the second and the first.
    const DIBoardEntry e = board(1, {11, 9, 8, 9});
    DiTestMarks marks;
    marks.outputLinks = diOutputLinkCount(e);
    ASSERT_EQ(marks.outputLinks, 2);
    // Item 1 ("1"): link 1. The first tick is odd: output 1 lit, command 0x42.
    EXPECT_EQ(nextRelayStep(marks, e, 1), (RelayStep{1, 0x46, 1}));
    EXPECT_EQ(nextRelayStep(marks, e, 1), (RelayStep{1, 0x45, 2}));
    // Item 0 ("2"): link 3.
    EXPECT_EQ(nextRelayStep(marks, e, 0), (RelayStep{3, 0x4E, 1}));
    EXPECT_EQ(marks.linkUnderTest, 3);
    EXPECT_EQ(marks.relayTicks, 3);
    EXPECT_FALSE(nextRelayStep(marks, e, 2));

    const DIBoardEntry one = board(1, {9});
    DiTestMarks m1;
    m1.outputLinks = 1;
    EXPECT_EQ(nextRelayStep(m1, one, 0), (RelayStep{0, 0x42, 1}));
}

TEST(DiBoardRules, BlinkRedThenBlackAndFree) {
    DiTestMarks marks;
    marks.watchdogBusy = true;
    WatchdogBlink blink;
    EXPECT_EQ(blink.tick(marks), WatchdogBlink::Step::None);
    EXPECT_EQ(blink.tick(marks), WatchdogBlink::Step::None);
    EXPECT_EQ(blink.tick(marks), WatchdogBlink::Step::Red);
    EXPECT_TRUE(marks.watchdogBusy);
    EXPECT_EQ(blink.tick(marks), WatchdogBlink::Step::Black);
    EXPECT_FALSE(marks.watchdogBusy);
    EXPECT_EQ(blink.tick(marks), WatchdogBlink::Step::None);
}

// Windows wider than the installation's, for a simulator short of time on a loaded machine.
ComTimings wide() {
    return {100ms, 2000ms, 600ms, 250ms, 1500ms};
}

const char* const Boards = R"(
boards:
  - name: di
    kind: di
    links:
      - {size: 11, inputs: [0x7FE, 0x7FD, 0x7FB, 0x7F7, 0x7EF, 0x7DF, 0x7BF, 0x77F, 0x6FF, 0x5FF, 0x3FF, 0x000, 0x7FF]}
      - {size: 9, inputs: [0x1FE, 0x1FD, 0x1FB, 0x1F7, 0x1EF, 0x1DF, 0x1BF, 0x17F, 0x0FF]}
      - {size: 8, inputs: [0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x00]}
  - {name: wd, kind: watchdog, inputs: 0x3C}
  - {name: deadwd, kind: watchdog, inputs: 0x3C, watchdog: false, resetTest: false}
  - {name: silent, kind: di, links: [{size: 11, inputs: 0x123}], faults: [silence, silence]}
  - name: garbled
    kind: di
    links: [{size: 11, inputs: 0x0F0}]
    faults: [garbage, short, drop, suffix, prefix]
  - {name: chattywd, kind: watchdog, inputs: 0x3C, faults: [suffix, suffix, suffix, short]}
  - {name: vanishing, kind: di, links: [{size: 11, inputs: 0x123}], faults: [none, vanish]}
)";

class DiBoardRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim = new test::BoardSim(Boards); }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sim->ok()); }

    ComPort port{sim->map({{1, "di"},
                           {2, "wd"},
                           {3, "deadwd"},
                           {4, "silent"},
                           {5, "garbled"},
                           {6, "chattywd"},
                           {7, "vanishing"}}),
                 systemClock(), wide()};
    DiTestMarks marks;
    DiBoardTestRun run{port, systemClock(), marks};

    static test::BoardSim* sim;
};
test::BoardSim* DiBoardRun::sim = nullptr;

// Every input state the simulated board sets, one input closed at a time, on each link.
TEST_F(DiBoardRun, EveryInputStateTheBoardSets) {
    ASSERT_TRUE(port.ResetPort(0, 4)) << port.lastError();
    const DIBoardEntry e = board(1, {11, 9, 8});
    run.show(e, false);
    EXPECT_EQ(run.status(), " ");
    EXPECT_EQ(marks.outputLinks, 1);
    struct Link {
        int link;
        int inputs;
    };
    for (const Link l : {Link{0, 11}, Link{1, 9}, Link{2, 8}}) {
        for (int closed = 0; closed < l.inputs; ++closed) {
            ASSERT_TRUE(run.pollLink(l.link)) << l.link << " " << closed;
            EXPECT_EQ(run.status(), "");
            const std::uint32_t word = ((1u << l.inputs) - 1) & ~(1u << closed);
            std::vector<std::int32_t> want = bits(word, l.inputs);
            if (l.inputs == 9)  // the outputs, open from their modes, read back as sent
                want[9] = want[10] = 1;
            EXPECT_EQ(states(run.model(), l.link), want) << l.link << " " << closed;
            for (int j = 0; j < l.inputs; ++j)
                EXPECT_EQ(run.model().colour(DiBoardModel::shapeOf(l.link, j)),
                          j == closed ? L : S);
        }
    }
    // The links' last answers: all closed.
    ASSERT_TRUE(run.pollLink(0));
    EXPECT_EQ(states(run.model(), 0), bits(0x000, 11));
    ASSERT_TRUE(run.pollLink(2));
    EXPECT_EQ(states(run.model(), 2), bits(0x00, 8));
    // An output held down is sent and read back.
    run.model().flipOutput(1, 2);
    ASSERT_TRUE(run.pollLink(1));
    EXPECT_EQ(run.model().state(DiBoardModel::shapeOf(1, 10)), 0);
    EXPECT_NE(sim->log().find("di rx 45"), std::string::npos);
}

TEST_F(DiBoardRun, LinksArePolledInTurn) {
    run.show(board(1, {11, 0, 8}), false);
    EXPECT_EQ(run.nextLink(), 0);
    EXPECT_EQ(run.nextLink(), 2);
    EXPECT_EQ(run.nextLink(), 0);
    run.show(board(1, {}), false);
    EXPECT_FALSE(run.nextLink());
}

TEST_F(DiBoardRun, SilentBoardIsReportedAndPollingGoesOn) {
    ASSERT_TRUE(port.ResetPort(3, 4));
    run.show(board(4, {11}), false);
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(run.pollLink(0));
        EXPECT_EQ(run.status(), NoComData);
        EXPECT_LT(std::chrono::steady_clock::now() - start, wide().diAnswer + 3s);
        EXPECT_EQ(states(run.model(), 0), bits(0, 0));
        EXPECT_EQ(colours(run.model(), 0), std::vector<ShapeColour>(11, S));
    }
    // The board speaks again.
    ASSERT_TRUE(run.pollLink(0));
    EXPECT_EQ(run.status(), "");
    EXPECT_EQ(states(run.model(), 0), bits(0x123, 11));
}

TEST_F(DiBoardRun, GarbledAnswersAreNoData) {
    ASSERT_TRUE(port.ResetPort(4, 4));
    run.show(board(5, {11}), false);
    // garbage, short, a byte dropped: each is no answer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(run.pollLink(0)) << i;
        EXPECT_EQ(run.status(), NoComData);
        EXPECT_EQ(colours(run.model(), 0), std::vector<ShapeColour>(11, S));
    }
    // Bytes behind the frame, then bytes before it, are dropped: both answers are read.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(run.pollLink(0)) << i;
        EXPECT_EQ(states(run.model(), 0), bits(0x0F0, 11));
        EXPECT_EQ(run.status(), "");
    }
}

// A watchdog/DI board that sends a byte behind its echo passes the probe; a short input
// answer gives its first byte, as the board's peers read it.
TEST_F(DiBoardRun, WatchdogEchoWithBytesBehindIt) {
    ASSERT_TRUE(port.ResetPort(5, 4));
    DIBoardEntry e{};
    e[0] = 6;
    e[1] = 1;
    e[2] = 8;
    run.show(e, true);
    EXPECT_TRUE(run.probeWatchdog());
    EXPECT_FALSE(marks.watchdogError);
    ASSERT_TRUE(run.pollLink(0));  // p 3C 00 03 and two more bytes
    EXPECT_EQ(states(run.model(), 0), bits(0x3C, 8));
    ASSERT_TRUE(run.pollLink(0));  // p 3C 00: the first byte, 'p'
    EXPECT_EQ(states(run.model(), 0), bits('p', 8));
}

TEST_F(DiBoardRun, WatchdogBoard) {
    ASSERT_TRUE(port.ResetPort(1, 4));
    DIBoardEntry e{};
    e[0] = 2;
    e[1] = 1;
    e[2] = 8;
    run.show(e, true);
    EXPECT_TRUE(run.probeWatchdog());
    EXPECT_FALSE(marks.watchdogError);
    EXPECT_FALSE(marks.watchdogBusy);
    ASSERT_TRUE(run.pollLink(0));
    EXPECT_EQ(states(run.model(), 0), bits(0x3C, 8));
    EXPECT_NE(sim->log().find("wd rx 70"), std::string::npos);

    EXPECT_TRUE(run.resetTest());
    EXPECT_TRUE(marks.watchdogBusy);  // until the blink ends
}

TEST_F(DiBoardRun, DeadWatchdogFailsTheProbeAndTheResetTest) {
    ASSERT_TRUE(port.ResetPort(2, 4));
    DIBoardEntry e{};
    e[0] = 3;
    e[1] = 1;
    e[2] = 8;
    run.show(e, true);
    EXPECT_FALSE(run.probeWatchdog());
    EXPECT_TRUE(marks.watchdogError);
    EXPECT_FALSE(marks.watchdogBusy);
    EXPECT_FALSE(run.resetTest());
    EXPECT_TRUE(marks.watchdogBusy);
    // Shown again, the board test polls again.
    run.show(e, true);
    EXPECT_FALSE(marks.watchdogBusy);
    EXPECT_TRUE(run.pollLink(0));
}

// A board that answers half a frame and is unplugged: "no data" as for a silent board, and
// the polling that goes on meanwhile waits out its pauses instead of spinning on the gone
// port (each poll takes the pause between command and answer, and next to no processor).
TEST_F(DiBoardRun, ABoardThatVanishedIsPolledWithoutSpinning) {
    ASSERT_TRUE(port.ResetPort(6, 4)) << port.lastError();
    run.show(board(7, {11}), false);
    ASSERT_TRUE(run.pollLink(0));
    EXPECT_EQ(run.status(), "");
    EXPECT_FALSE(run.pollLink(0));  // half an answer, then the board is gone
    EXPECT_EQ(run.status(), NoComData);

    const auto start = std::chrono::steady_clock::now();
    const auto cpuStart = vesk::test::threadCpuTime();
    int polls = 0;
    while (std::chrono::steady_clock::now() - start < 1s) {
        EXPECT_FALSE(run.pollLink(0));
        ++polls;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto cpu = vesk::test::threadCpuTime() - cpuStart;
    EXPECT_EQ(run.status(), NoComData);
    EXPECT_LE(polls, elapsed / DiAnswerPause + 1);
    EXPECT_LT(cpu, elapsed / 10) << polls << " polls";
    std::printf(
        "[ figure ] %d polls of a vanished board in %lld ms took %lld ms of processor\n", polls,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count()));
}

TEST_F(DiBoardRun, RelayCheckLightsAndSends) {
    ASSERT_TRUE(port.ResetPort(0, 4));
    const DIBoardEntry e = board(1, {11, 9, 8});
    run.show(e, false);
    marks.outputCheck = true;
    const auto step = nextRelayStep(marks, e, 0);
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, (RelayStep{1, 0x46, 1}));
    ASSERT_TRUE(run.sendRelay(*step));
    EXPECT_EQ(run.model().colour(DiBoardModel::shapeOf(1, 9)), ShapeColour::Yellow);
    EXPECT_EQ(run.model().colour(DiBoardModel::shapeOf(1, 10)), S);
    std::this_thread::sleep_for(DiAnswerPause);
    EXPECT_TRUE(run.readRelay());
    EXPECT_NE(sim->log().find("di rx 46"), std::string::npos);
    run.model().clearOutputColours();
    EXPECT_EQ(run.model().colour(DiBoardModel::shapeOf(1, 9)), S);
}

}  // namespace
}  // namespace vesk::testtool
