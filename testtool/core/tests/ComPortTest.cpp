// The COM-port layer against the board simulator on real pseudo-terminals.
#include "testtool/core/ComPort.h"

#include "testing/ThreadCpuTime.h"
#include "testtool/core/ComScans.h"
#include "testtool/core/tests/BoardSim.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace vesk::testtool {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Generous bounds: a loaded machine may be slow, but a read must never outlast its window
// by much.
constexpr auto Slack = 3s;

// Windows wider than the installation's, so that a simulator process short of time on a
// loaded machine still answers in them; every refusal costs one window.
ComTimings wide() {
    return {100ms, 2000ms, 600ms, 250ms, 1500ms};
}

const char* const Boards = R"(
boards:
  - name: di
    kind: di
    links:
      - {size: 11, inputs: 0x555}
      - {size: 9, inputs: 0x0F3}
      - {size: 8, inputs: 0xA5}
  - {name: wd, kind: watchdog, inputs: 0x3C}
  - {name: deadwd, kind: watchdog, inputs: 0x3C, watchdog: false, resetTest: false}
  - {name: vantor, kind: vantor, inputs: 16}
  - {name: oldvantor, kind: vantor, inputs: 24, older: true}
  - {name: com1, kind: comswitcher, inputs: 8}
)";

class ComPortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim = new test::BoardSim(Boards); }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sim->ok()); }

    ComPort port() const {
        return ComPort(sim->map({{1, "di"},
                                 {2, "wd"},
                                 {3, "deadwd"},
                                 {4, "vantor"},
                                 {5, "oldvantor"},
                                 {6, "com1"}}),
                       systemClock(), wide());
    }

    static test::BoardSim* sim;
};
test::BoardSim* ComPortTest::sim = nullptr;

DiAnswer word(std::uint16_t w) {
    return {DiAnswer::Kind::Word, w};
}

TEST_F(ComPortTest, DiBoardAnswersEveryLinkAndGroup) {
    ComPort com = port();
    ASSERT_TRUE(com.ResetPort(0, 4)) << com.lastError();
    struct Case {
        int command;
        DiAnswer answer;
    };
    const Case cases[] = {
        {0x40, word(0x555)}, {0x43, word(0x555)},  // eleven inputs: the low bits are no outputs
        {0x44, word(0x0F3)}, {0x45, word(0x2F3)},  // nine inputs: output 1 on, read back in bit 9
        {0x47, word(0x6F3)}, {0x48, {DiAnswer::Kind::EightInputs, 0xA5}},
        {0x4C, {}},  // no fourth link: nothing within the window
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        ASSERT_TRUE(com.WritePort(k.command));
        const auto start = Steady::now();
        EXPECT_EQ(com.ReadPort5(), k.answer);
        EXPECT_LT(Steady::now() - start, com.timings().diAnswer + Slack);
    }
    com.ClosePort();
}

TEST_F(ComPortTest, ADiBoardAtTheWrongSpeedStaysSilent) {
    ComPort com = port();
    ASSERT_TRUE(com.ResetPort(0, 0));  // 9600 baud
    ASSERT_TRUE(com.WritePort(0x40));
    EXPECT_FALSE(com.ReadPort5().answered());
}

TEST_F(ComPortTest, WatchdogBoardCommands) {
    ComPort com = port();
    ASSERT_TRUE(com.ResetPort(1, 4));
    struct Case {
        std::uint8_t command;
        int count;
        int answer;
    };
    for (const Case& k : {Case{'v', 1, 'p'}, Case{'p', 4, 0x3C}, Case{'q', 1, 'q'},
                          Case{'r', 1, 'r'}, Case{'s', 5, 's'}}) {
        SCOPED_TRACE(k.command);
        ASSERT_TRUE(com.WriteWD(k.command));
        const auto start = Steady::now();
        EXPECT_EQ(com.ReadPortWD(k.count), k.answer);
        EXPECT_LT(Steady::now() - start, com.timings().wdAnswerStep * k.count + Slack);
    }
    // A board whose watchdog does not work echoes nothing.
    ASSERT_TRUE(com.ResetPort(2, 4));
    for (const std::uint8_t command : {'q', 'r', 's'}) {
        ASSERT_TRUE(com.WriteWD(command));
        EXPECT_EQ(com.ReadPortWD(command == 's' ? 5 : 1), -1);
    }
    ASSERT_TRUE(com.WriteWD('v'));
    EXPECT_EQ(com.ReadPortWD(1), 'p');
    EXPECT_EQ(com.ReadPortWD(0), -1);
    EXPECT_EQ(com.ReadPortWD(6), -1);
}

TEST_F(ComPortTest, ComSwitchersAnswerTheirQuestions) {
    ComPort com = port();
    ASSERT_TRUE(com.ResetPort(3, 4));
    ASSERT_TRUE(com.WritePort(4));
    EXPECT_EQ(com.ReadSwitcherAnswer(4), (SwitcherAnswer{416, false}));
    ASSERT_TRUE(com.ResetPort(4, 4));
    ASSERT_TRUE(com.WritePort(4));
    EXPECT_EQ(com.ReadSwitcherAnswer(4), (SwitcherAnswer{424, true}));
    ASSERT_TRUE(com.ResetPort(5, 1));
    ASSERT_TRUE(com.WritePort(1));
    EXPECT_EQ(com.ReadSwitcherAnswer(1), (SwitcherAnswer{108, false}));
    // The Vantor question at 9600 baud finds nothing.
    ASSERT_TRUE(com.ResetPort(3, 1));
    ASSERT_TRUE(com.WritePort(4));
    const auto start = Steady::now();
    EXPECT_EQ(com.ReadSwitcherAnswer(4), SwitcherAnswer{});
    EXPECT_LT(Steady::now() - start, com.timings().switcherAnswer + Slack);
}

TEST_F(ComPortTest, TypesWithoutAQuestionSendNothing) {
    ComPort com = port();
    EXPECT_FALSE(com.WritePort(4));  // no port open
    EXPECT_FALSE(com.WriteWD('v'));
    EXPECT_EQ(com.ReadPortWD(1), -1);
    EXPECT_FALSE(com.ReadPort5().answered());
    com.ClosePort();  // nothing open: nothing happens

    ASSERT_TRUE(com.ResetPort(3, 4));
    const std::size_t before = sim->log().size();
    for (const int type : {2, 3, 0, -1})
        EXPECT_FALSE(com.WritePort(type));
    ASSERT_TRUE(com.WritePort(4));
    EXPECT_EQ(com.ReadSwitcherAnswer(4).code, 416);
    // The only byte the board got since is the question.
    EXPECT_EQ(sim->log().substr(before).find("vantor rx 5A\n"), 0u);
    EXPECT_EQ(sim->log().substr(before).find(" rx ", 13), std::string::npos);
}

TEST_F(ComPortTest, ThePortIsExclusiveAndItsSettingsComeBack) {
    const std::string path = sim->path("wd");
    const int own = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(own, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(own, &before), 0);
    termios odd = before;
    ::cfsetospeed(&odd, B2400);
    ::cfsetispeed(&odd, B2400);
    odd.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(own, TCSANOW, &odd), 0);

    {
        ComPort com = port();
        ASSERT_TRUE(com.ResetPort(1, 4));
        termios during{};
        ::tcgetattr(own, &during);
        EXPECT_EQ(::cfgetospeed(&during), B19200);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        ComPort second = port();
        EXPECT_FALSE(second.ResetPort(1, 4));
        com.ClosePort();
        termios after{};
        ::tcgetattr(own, &after);
        EXPECT_EQ(::cfgetospeed(&after), B2400);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
        EXPECT_TRUE(second.ResetPort(1, 4));
    }
    ::tcsetattr(own, TCSANOW, &before);
    ::close(own);
}

TEST_F(ComPortTest, MissingPortsAndTheSerialDriverQuery) {
    ComPort com = port();
    EXPECT_FALSE(com.ResetPort(20, 4));
    EXPECT_FALSE(com.lastError().empty());
    EXPECT_FALSE(com.ResetPort(-1, 4));
    ASSERT_TRUE(com.ResetPort(5, 0));
    EXPECT_EQ(com.GetSerialVers(), -2);
}

// Spoiled answers, one fault per answer in order. Framed answers are refused when spoiled
// inside their frame and read when something merely comes before or after it; the watchdog/DI
// board's answers are read as its peers read them.
TEST(ComPortFaults, SpoiledAnswersWithinTheirWindows) {
    test::BoardSim sim(R"(
boards:
  - name: di
    kind: di
    links: [{size: 11, inputs: 0x123}]
    faults: [silence, short, garbage, drop, suffix, prefix, {delay: 60}, none]
  - name: wd
    kind: watchdog
    inputs: 0x3C
    faults: [short, suffix, garbage, silence, drop, none]
  - name: vantor
    kind: vantor
    faults: [short, garbage, suffix, prefix]
)");
    ASSERT_TRUE(sim.ok());
    ComPort com(sim.map({{1, "di"}, {2, "wd"}, {3, "vantor"}}), systemClock(), wide());

    ASSERT_TRUE(com.ResetPort(0, 4));
    const DiAnswer expected[] = {{},          {},          {},          {},
                                 word(0x123), word(0x123), word(0x123), word(0x123)};
    for (const DiAnswer& e : expected) {
        const auto start = Steady::now();
        ASSERT_TRUE(com.WritePort(0x40));
        EXPECT_EQ(com.ReadPort5(), e);
        EXPECT_LT(Steady::now() - start, com.timings().diAnswer + Slack);
    }

    ASSERT_TRUE(com.ResetPort(1, 4));
    struct WdCase {
        std::uint8_t command;
        int count;
        int answer;
    };
    for (const WdCase& k : {WdCase{'p', 4, 'p'},   // p 3C 00: short, the first byte
                            WdCase{'v', 1, 'p'},   // p 13 7F: the first byte
                            WdCase{'q', 1, 0x55},  // garbage is still a byte
                            WdCase{'q', 1, -1},    // nothing came
                            WdCase{'p', 4, 'p'},   // p 3C 03
                            WdCase{'p', 4, 0x3C}}) {
        ASSERT_TRUE(com.WriteWD(k.command));
        EXPECT_EQ(com.ReadPortWD(k.count), k.answer) << k.command;
    }

    ASSERT_TRUE(com.ResetPort(2, 4));
    const SwitcherAnswer answers[] = {{}, {}, {416, false}, {416, false}};
    for (const SwitcherAnswer& a : answers) {
        ASSERT_TRUE(com.WritePort(4));
        EXPECT_EQ(com.ReadSwitcherAnswer(4), a);
    }
}

// A board that always sends a byte or two behind its answer is read every time, and what it
// sent behind one answer never becomes part of the next.
TEST(ComPortFaults, BytesBehindEveryAnswerAreDropped) {
    test::BoardSim sim(R"(
boards:
  - name: di
    kind: di
    links: [null, {size: 11, inputs: [0x569, 0x123, 0x7FF]}]
    faults: [suffix, suffix, suffix]
  - {name: wd, kind: watchdog, inputs: 0x3C, faults: [suffix, suffix, suffix, suffix]}
  - {name: vantor, kind: vantor, faults: [suffix, suffix]}
)");
    ASSERT_TRUE(sim.ok());
    ComPort com(sim.map({{1, "di"}, {2, "wd"}, {3, "vantor"}}), systemClock(), wide());

    ASSERT_TRUE(com.ResetPort(0, 4));
    for (const std::uint16_t inputs : {0x569, 0x123, 0x7FF}) {
        ASSERT_TRUE(com.WritePort(0x44));  // link 1, group 0
        EXPECT_EQ(com.ReadPort5(), word(inputs));
    }

    ASSERT_TRUE(com.ResetPort(1, 4));
    struct WdCase {
        std::uint8_t command;
        int count;
        int answer;
    };
    for (const WdCase& k :
         {WdCase{'q', 1, 'q'}, WdCase{'p', 4, 0x3C}, WdCase{'r', 1, 'r'}, WdCase{'s', 5, 's'}}) {
        ASSERT_TRUE(com.WriteWD(k.command));
        EXPECT_EQ(com.ReadPortWD(k.count), k.answer) << k.command;
    }

    ASSERT_TRUE(com.ResetPort(2, 4));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(com.WritePort(4));
        EXPECT_EQ(com.ReadSwitcherAnswer(4), (SwitcherAnswer{416, false}));
    }
}

// A board that sends half its answer and is then unplugged: the read ends at once as no
// answer, and so does every later one, without spinning on the hung-up port until its window
// has passed (a window far wider than the read may take shows the difference).
TEST(ComPortFaults, ABoardThatVanishesMidAnswerEndsTheReadAtOnce) {
    test::BoardSim sim(R"(
boards:
  - {name: di, kind: di, links: [{size: 11, inputs: 0x123}], faults: [vanish]}
  - {name: wd, kind: watchdog, inputs: 0x3C, faults: [vanish]}
)");
    ASSERT_TRUE(sim.ok());
    constexpr auto Window = 5000ms;
    ComPort com(sim.map({{1, "di"}, {2, "wd"}}), systemClock(),
                {100ms, 2000ms, Window, Window / 5, Window});
    struct Case {
        int port;
        std::function<bool()> send;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {0, [&] { return com.WritePort(0x40); }, [&] { return com.ReadPort5().answered(); }},
        {1, [&] { return com.WriteWD('p'); }, [&] { return com.ReadPortWD(4) == 0x3C; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.port);
        ASSERT_TRUE(com.ResetPort(k.port, 4)) << com.lastError();
        // The board may answer and vanish before the command is seen out of the port.
        if (!k.send()) {
            EXPECT_EQ(com.lastError().rfind("the port went away", 0), 0u) << com.lastError();
        }
        for (int round = 0; round < 3; ++round) {
            const auto start = Steady::now();
            const auto cpuStart = vesk::test::threadCpuTime();
            EXPECT_FALSE(k.read());
            EXPECT_LT(Steady::now() - start, Window / 2);
            EXPECT_LT(vesk::test::threadCpuTime() - cpuStart, 300ms);
            EXPECT_EQ(com.lastError().rfind("the port went away", 0), 0u) << com.lastError();
            // The gone port takes no command either.
            EXPECT_FALSE(k.send());
        }
        com.ClosePort();
    }
    // The simulator notes the board's end just after it.
    EXPECT_TRUE(vesk::test::waitUntil([&] {
        return sim.log().find("di gone") != std::string::npos;
    })) << sim.log();
}

TEST(ComScans, FindSwitchersDIBoardsAndTheWatchdogBoard) {
    test::BoardSim sim(R"(
boards:
  - {name: vantor, kind: vantor, inputs: 16}
  - {name: com1, kind: comswitcher, inputs: 12}
  - name: di
    kind: di
    links: [{size: 11}, {size: 9}, null, {size: 8}]
  - {name: wd, kind: watchdog}
)");
    ASSERT_TRUE(sim.ok());
    // Windows a little wider than the installation's; each scan sees only the boards it
    // looks for besides one it must pass over, as every silent port costs a full window.
    const ComTimings timings = {100ms, 2000ms, 600ms, 300ms, 1500ms};
    std::vector<std::string> status;
    auto note = [&](const std::string& s) { status.push_back(s); };
    ScriptedReporter reporter;
    ScreenCopies screen;
    screen.ScrSwitcherType[0] = 313;

    ComPort switchers(sim.map({{2, "vantor"}, {5, "com1"}}), systemClock(), timings);
    EXPECT_EQ(ReadComs(switchers, screen, 1, note, reporter), 3);
    EXPECT_EQ(screen.ScrSwitcherType, (std::array<std::int32_t, 6>{313, 416, 112, 0, 0, 0}));
    EXPECT_EQ(screen.ScrSwitcherPort, (std::array<std::int32_t, 6>{0, 2, 5, 0, 0, 0}));
    EXPECT_FALSE(switchers.isOpen());
    ASSERT_EQ(status.size(), 32u);
    EXPECT_EQ(status[0], "        Поиск коммутатора на Com1");
    EXPECT_EQ(status[3], "        Hа Com2  обнаружен коммутатор 416");
    EXPECT_EQ(status[5], "        Hа Com3  коммутатор не обнаружен");
    EXPECT_TRUE(reporter.shown().empty());

    status.clear();
    ComPort diPorts(sim.map({{3, "di"}, {6, "wd"}}), systemClock(), timings);
    EXPECT_TRUE(ReadComsDIB(diPorts, screen, note, systemClock()));
    EXPECT_EQ(std::vector<int>(screen.ScrDIBs[0].begin(), screen.ScrDIBs[0].begin() + 6),
              (std::vector<int>{3, 3, 11, 9, 0, 8}));
    EXPECT_EQ(screen.ScrDIBs[1][0], 0);
    EXPECT_EQ(status.size(), 8u);
    EXPECT_EQ(status[2], "        Поиск Платы Цифровых Входов  на Сом3");

    status.clear();
    ComPort wdPorts(sim.map({{3, "di"}, {7, "wd"}}), systemClock(), timings);
    EXPECT_EQ(ReadComWD(wdPorts, note, systemClock()), 6);
    EXPECT_EQ(status.back(), "        Поиск Платы WD  на Сом7");
    EXPECT_EQ(ReadVCOM(), 0);
}

TEST(ComScans, AnOlderVantorIsReported) {
    test::BoardSim sim("boards: [{name: old, kind: vantor, inputs: 8, older: true}]");
    ASSERT_TRUE(sim.ok());
    ComPort com(sim.map({{1, "old"}}), systemClock(), wide());
    ScriptedReporter reporter;
    ScreenCopies screen;
    EXPECT_EQ(ReadComs(
                  com, screen, 0, [](const std::string&) {}, reporter),
              1);
    EXPECT_EQ(screen.ScrSwitcherType[0], 408);
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Обнаружен коммутатор Vantor старого типа");
    EXPECT_EQ(reporter.shown()[0].caption, "Предупреждение");
    EXPECT_EQ(reporter.shown()[0].icon, MessageIcon::Warning);
}

// With the installation's windows, silence and late answers end each read when its window
// has passed, not before and not much later.
TEST(ComPortWindows, ReadsEndWithTheirStatedWindows) {
    test::BoardSim sim(R"(
boards:
  - {name: di, kind: di, links: [{size: 11}], faults: [{delay: 2000}]}
  - {name: wd, kind: watchdog, faults: [{delay: 2000}, {delay: 2000}, {delay: 2000}]}
  - {name: vantor, kind: vantor, faults: [{delay: 1400}]}
)");
    ASSERT_TRUE(sim.ok());
    ComPort com(sim.map({{1, "di"}, {2, "wd"}, {3, "vantor"}}));
    const ComTimings stated;
    auto timed = [](auto&& read) {
        const auto start = Steady::now();
        read();
        return Steady::now() - start;
    };
    ASSERT_TRUE(com.ResetPort(0, 4));
    ASSERT_TRUE(com.WritePort(0x40));
    auto took = timed([&] { EXPECT_FALSE(com.ReadPort5().answered()); });
    EXPECT_GE(took, stated.diAnswer);
    EXPECT_LT(took, stated.diAnswer + Slack);
    ASSERT_TRUE(com.WritePort(0x4C));  // no such link: silence
    took = timed([&] { EXPECT_FALSE(com.ReadPort5().answered()); });
    EXPECT_GE(took, stated.diAnswer);

    ASSERT_TRUE(com.ResetPort(1, 4));
    for (const int count : {1, 4, 5}) {
        ASSERT_TRUE(com.WriteWD(count == 4 ? 'p' : count == 1 ? 'v' : 's'));
        took = timed([&] { EXPECT_EQ(com.ReadPortWD(count), -1); });
        EXPECT_GE(took, stated.wdAnswerStep * count);
        EXPECT_LT(took, stated.wdAnswerStep * count + Slack);
    }

    ASSERT_TRUE(com.ResetPort(2, 4));
    ASSERT_TRUE(com.WritePort(4));
    took = timed([&] { EXPECT_EQ(com.ReadSwitcherAnswer(4).code, 0); });
    EXPECT_GE(took, stated.switcherAnswer);
    EXPECT_LT(took, stated.switcherAnswer + Slack);
}

}  // namespace
}  // namespace vesk::testtool
