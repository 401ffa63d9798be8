// Detection against the simulated capture driver, through VeskTest's own binding; the
// waits go to a clock that only counts them.
#include "testtool/core/EquipDetection.h"

#include "testing/ReadFile.h"
#include "testing/TempDir.h"
#include "testtool/core/EquipDerivation.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vesk::testtool {
namespace {

namespace fs = std::filesystem;

class CountingClock final : public Clock {
public:
    TimePoint now() const override { return m_now; }
    void sleepFor(std::chrono::milliseconds d) override {
        m_now += d;
        ++sleeps;
    }
    int sleeps = 0;

private:
    TimePoint m_now{};
};

class EquipDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::setenv("VESK_CAPTURE_SCENARIO", (dir.path() / "scenario.yaml").c_str(), 1);
        ::setenv("VESK_CAPTURE_LOG", (dir.path() / "calls.log").c_str(), 1);
        ASSERT_TRUE(driver.load(VESK_CAPTURE_SIM)) << driver.error();
    }
    void TearDown() override {
        driver.DDLLClose();
        driver.unload();
        ::unsetenv("VESK_CAPTURE_SCENARIO");
        ::unsetenv("VESK_CAPTURE_LOG");
    }
    // Opens the driver on a scenario and reads the board types.
    void open(const std::string& scenario) {
        std::ofstream(dir.path() / "scenario.yaml") << scenario;
        block = {};
        driver.DDLLInit(1);
        ASSERT_EQ(driver.DDLLOpen(block), 0);
        ReadBtType(driver, block, tables, DetectionLog(dir.path() / "VeskBtConfig.txt"));
        for (int i = 0; i < tables.BoardCount; ++i)
            config.Bls[i].type = tables.BoardType[i];
    }
    void search() {
        searchEquipment(driver, clock, config, tables, screen,
                        [this](const std::string& text) { statusTexts.push_back(text); });
    }

    test::TempDir dir;
    CaptureDriver driver;
    CountingClock clock;
    DrvOpenBlock block{};
    DetectionTables tables;
    TEquipConfig config;
    ScreenCopies screen;
    std::vector<std::string> statusTexts;
};

TEST_F(EquipDetectionTest, BoardTypesFollowTheDriverOrderWithTheIpInputLast) {
    std::ofstream(dir.path() / "VeskBtConfig.txt");  // the installer asked for the log
    open(
        "boards: {bt878: 2, saa7134: 1, tw: 1, saa7134nb: 1}\nip: true\n"
        "inputs: [{index: 3, twModel: 1}]\n");
    EXPECT_EQ(tables.BoardCount, 6);
    EXPECT_EQ(tables.BoardKind, (std::array<std::int32_t, 28>{1, 1, 2, 3, 4, 5}));
    EXPECT_EQ(tables.BoardType, (std::array<std::int32_t, 28>{4, 4, 32, 49, 64, 160}));
    EXPECT_EQ(tables.TwModel[3], 1);
    EXPECT_EQ(block.ipFlag, 1);
    EXPECT_EQ(test::readFile(dir.path() / "VeskBtConfig.txt"),
              "\xC2\xE8\xE4\xE5\xEE        : 6\n\xC2\xE8\xE4\xE5\xEE  Bt    : 2\n");
}

TEST_F(EquipDetectionTest, TwentyEightBoardInputsLeaveNoRoomForTheIpInput) {
    open("boards: {bt878: 20, saa7134: 8}\nip: true\n");
    EXPECT_EQ(tables.BoardCount, 28);
    EXPECT_EQ(tables.BoardKind[27], 2);
    EXPECT_EQ(block.ipFlag, 0);
    // Without the log file nothing is written and nothing is made.
    EXPECT_FALSE(fs::exists(dir.path() / "VeskBtConfig.txt"));
}

TEST_F(EquipDetectionTest, HostileCountsStayWithinTheTables) {
    const struct {
        DrvOpenBlock block;
        int count;
    } cases[] = {
        {{{}, -5, 0, 3, 0, 0, 0, 0, 0, 1, 0}, 4},
        {{{}, 1000, 0, 1000, 0, 1000, 0, 1000, 0, 1, 0}, 28},
        {{{}, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0}, 0},
    };
    for (const auto& c : cases) {
        DrvOpenBlock b = c.block;
        DetectionTables t;
        ReadBtType(driver, b, t, DetectionLog());
        EXPECT_EQ(t.BoardCount, c.count);
    }
}

TEST_F(EquipDetectionTest, SearchFindsWatchdogsAndSwitchersInProbeOrder) {
    // Glimmar on input 3, Duvan on input 1, Merad on input 2, Pirren 816 on input 4, an
    // internal watchdog on input 2, a TW input (never probed) and the IP input.
    open(R"(boards: {bt878: 4, tw: 1}
ip: true
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, switcher: {code: 925}, watchdog: true}
  - {index: 2, switcher: {code: 313}}
  - {index: 3, switcher: {code: 816}}
)");
    screen.ScrSwitcherType[5] = 404;  // a COM switcher from before is dropped
    search();
    EXPECT_EQ(screen.ScrSwitcherType, (std::array<std::int32_t, 6>{313, 925, 212, 816, 0, 0}));
    EXPECT_EQ(screen.ScrSwitcherPort, (std::array<std::int32_t, 6>{3, 2, 1, 4, 0, 0}));
    EXPECT_EQ(screen.ScrWdInt[1], 0x82);
    EXPECT_EQ(screen.ScrWdInt[0], 0);
    EXPECT_EQ(tables.ProbeState, (std::array<std::int32_t, 28>{2, 2, 2, 2, 1}));
    EXPECT_EQ(statusTexts, (std::vector<std::string>{"        Поиск WD, ждите . . . ",
                                                     "        Поиск коммутаторов, ждите . . . "}));

    // The calls: a mode-2 probe per Bt878 input, then a mode-11 probe of every answering
    // input (after the bus is readied), and the later probes only on inputs still free.
    std::ifstream in(dir.path() / "calls.log");
    std::vector<std::string> probes;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        int input = 0, mode = 0, p3 = 0, p4 = 0;
        words >> name >> input >> mode >> p3 >> p4;
        if (name == "DDLLDigInit" && p4 == 4)
            probes.push_back(std::to_string(input) + " " + std::to_string(mode));
    }
    EXPECT_EQ(probes,
              (std::vector<std::string>{"0 2", "1 2", "2 2", "3 2", "0 11", "1 11", "2 11", "3 11",
                                        "0 17", "1 17", "3 17", "0 7", "3 7", "3 7"}))
        << test::readFile(dir.path() / "calls.log");
}

TEST_F(EquipDetectionTest, AtMostSixSwitchersAreRecorded) {
    std::string scenario = "boards: {bt878: 8}\ninputs:\n";
    for (int i = 0; i < 8; ++i)
        scenario += "  - {index: " + std::to_string(i) + ", switcher: {code: 824}}\n";
    open(scenario);
    search();
    EXPECT_EQ(screen.ScrSwitcherType, (std::array<std::int32_t, 6>{824, 824, 824, 824, 824, 824}));
    EXPECT_EQ(screen.ScrSwitcherPort, (std::array<std::int32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(tables.ProbeState[6], 1);
}

TEST_F(EquipDetectionTest, OneNbInputIsNotProbed) {
    open("boards: {saa7134nb: 1}\n");
    screen.ScrSwitcherType[0] = 212;
    search();
    EXPECT_EQ(screen.ScrSwitcherType, (std::array<std::int32_t, 6>{}));
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(statusTexts.empty());
}

TEST(LinkFoundSwitchers, LinksMainOutputsAndDropsLinksThatLostAnEnd) {
    TEquipConfig c;
    for (int i = 0; i < 6; ++i)
        c.Bls[i].type = 4;
    // Before: switcher 1 (a COM switcher) fed input 6 on output 2, switcher 2 fed input 5 on
    // output 1, and input 1 was on output 3 of switcher 3.
    c.Kms[0] = {404, 0, 61, 0, 0, 3};
    c.Bls[5].link = 12;
    c.Kms[1] = {212, 51, 0, 0, 0, 5};
    c.Bls[4].link = 21;
    c.Kms[2] = {824, 0, 0, 11, 0, 2};
    c.Bls[0].link = 33;
    c.KommTable[0][0] = 5;
    ScreenCopies screen;
    // Found: a Glimmar on input 1 (slot 0), a Pirren on input 2 (slot 1).
    screen.ScrSwitcherType = {313, 824};
    screen.ScrSwitcherPort = {1, 2};

    linkFoundSwitchers(c, screen);

    EXPECT_EQ(c.Kms[0].out1, 11);
    EXPECT_EQ(c.Bls[0].link, 11);
    EXPECT_EQ(c.Kms[1].out1, 21);
    EXPECT_EQ(c.Bls[1].link, 21);
    // Slot 0's old output 2 named input 6, whose link still names it: kept.
    EXPECT_EQ(c.Kms[0].out2, 61);
    EXPECT_EQ(c.Bls[5].link, 12);
    // Input 5 no longer on output 1 of slot 1; slot 2 is empty now.
    EXPECT_EQ(c.Bls[4].link, 0);
    EXPECT_EQ(c.Kms[2].out3, 0);
    EXPECT_EQ(c.KommTable, (TEquipConfig{}.KommTable));
    // The types are taken in later, with the rest of the screen.
    EXPECT_EQ(c.Kms[0].type, 404);
}

TEST(SetupGroup, ItemsNameTheSwitchersTheyStart) {
    TEquipConfig c;
    c.Kms[0] = {416, 0, 0, 0, 0, 3};
    c.Kms[2] = {313, 0, 0, 0, 0, 1};
    c.Kms[3] = {212, 0, 0, 0, 0, 2};
    c.Kms[5] = {106, 0, 0, 0, 0, 4};
    updateCounts(c);
    EXPECT_EQ(c.SetupCount, 3);
    EXPECT_EQ(setupGroupSwitchers(c), (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(setupGroupItems(c), (std::vector<std::string>{"3", "4", "1"}));
}

}  // namespace
}  // namespace vesk::testtool
