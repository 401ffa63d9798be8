// The view, editing and monitor rules of the main form, without widgets.
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/ConfigEditing.h"
#include "testtool/shell/MonitorRules.h"
#include "testtool/shell/ViewRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

TEST(FormHeight, FollowsTheDIBoardsAndTheInputs) {
    const struct {
        int boards, inputs, previous, height;
    } cases[] = {
        {0, 4, DesignClientHeight, 762},
        {1, 4, 762, 824},
        {2, 0, 762, 886},
        {3, 24, 762, 948},
        {0, 25, 948, 812},
        {3, 28, 762, 998},
        {4, 4, 886, 886},
        {5, 28, 824, 874},
        {4, 4, DesignClientHeight, 938},
    };
    for (const auto& c : cases) {
        int base = c.previous;
        EXPECT_EQ(formHeight(c.boards, c.inputs, base), c.height)
            << c.boards << " boards, " << c.inputs << " inputs";
    }
}

TEST(Captions, InputsSwitchersAndBoards) {
    EXPECT_EQ(inputCaption(0, 4), "       1  Orsella");
    EXPECT_EQ(inputCaption(11, 1), "       12  Orsella");
    EXPECT_EQ(inputCaption(4, 32), "       5 - Brisa");
    EXPECT_EQ(inputCaption(5, 49), "       6 - TW");
    EXPECT_EQ(inputCaption(6, 64), "       7 - Brisant");
    EXPECT_EQ(inputCaption(27, 160), "       28 - IP");
    EXPECT_EQ(inputCaption(3, 0), "");

    EXPECT_EQ(switcherCaption(212, 9), "                DEV-9   12 x 2");
    EXPECT_EQ(switcherCaption(824, 13), "                DEV-13   24 x 8");
    EXPECT_EQ(switcherCaption(416, 3), "                COM-3   16 x 4");
    EXPECT_EQ(switcherCaption(108, 4), "                COM-4   8 x 1");
    EXPECT_EQ(switcherCaption(313, 1), "                DEV-1   Glimmar");
    EXPECT_EQ(switcherCaption(315, 1), "                DEV-1   Glimmar 6x2");
    EXPECT_EQ(switcherCaption(925, 5), "                DEV-5   Merad-25");

    EXPECT_EQ(outputCaptions(212), (std::array<std::string, 4>{"", "2", "", ""}));
    EXPECT_EQ(outputCaptions(925), (std::array<std::string, 4>{"", "2", "3", "4"}));
    EXPECT_EQ(outputCaptions(108), (std::array<std::string, 4>{}));
    EXPECT_EQ(usableOutputs(108), 1);
    EXPECT_EQ(usableOutputs(212), 2);
    EXPECT_EQ(usableOutputs(316), 1);
    EXPECT_EQ(usableOutputs(416), 4);
    EXPECT_EQ(usableOutputs(925), 4);

    EXPECT_EQ(diBoardCaption({1, 3, 11, 9, 8}), "                 VESK-DI (28-2) COM-1");
    EXPECT_EQ(wdBoardCaption(2), "                 VESK-WD/DI (8-0) COM-2");
}

TEST(DINumbers, RunAcrossTheBoardsInChainOrder) {
    TEquipConfig c;
    c.DIBs[0] = {1, 2, 11, 9};
    c.DIBs[2] = {3, 1, 8};
    c.DIBs[3] = {4, 1, 11};
    const DINumbers n = diNumbers(c);
    EXPECT_EQ(n.first[0], 1);
    EXPECT_EQ(n.last[0], 20);
    EXPECT_EQ(n.first[2], 21);
    EXPECT_EQ(n.last[2], 28);
    EXPECT_EQ(n.first[3], 29);
    EXPECT_EQ(n.last[3], 39);
}

TEST(TestButtonStates, ByModeWithTheIpInputOpposite) {
    TEquipConfig c;
    DetectionTables t;
    for (int i = 0; i < 3; ++i)
        c.Bls[i].type = 4;
    c.Bls[3].type = TypeIpInput;
    t.BoardType = {4, 4, 4, TypeIpInput};
    c.Kms[0] = {416, 11, 0, 0, 0, 3};
    c.Bls[0].link = 11;
    c.DIBs[1][0] = 5;
    updateCounts(c);
    updateSwitcherWords(c);
    Def3part(c);

    const TestButtonStates idle = testButtonStates(c, t, 0);
    EXPECT_TRUE(idle.input[0] && idle.input[2] && idle.sync[0]);
    EXPECT_FALSE(idle.sync[3]);  // the IP input's set-up only while editing
    EXPECT_TRUE(idle.switcher[0]);
    EXPECT_FALSE(idle.diBoard[0]);
    EXPECT_TRUE(idle.diBoard[1]);
    EXPECT_TRUE(idle.wdBoard);

    const TestButtonStates busy = testButtonStates(c, t, 1);
    EXPECT_FALSE(busy.input[0] || busy.sync[0] || busy.switcher[0] || busy.wdBoard);
    EXPECT_TRUE(busy.sync[3]);

    const TestButtonStates link = testButtonStates(c, t, 2);
    EXPECT_FALSE(link.sync[3] || link.input[1] || link.diBoard[1]);
}

// Four inputs, a Duvan switcher and a Pirren switcher, as the editor starts.
TEquipConfig editable() {
    TEquipConfig c;
    for (int i = 0; i < 4; ++i) {
        c.Bls[i].type = 4;
        c.Cameras[i] = 2;
    }
    c.Kms[0] = {212, 0, 0, 0, 0, 1};
    c.Kms[1] = {824, 0, 0, 0, 0, 2};
    updateCounts(c);
    updateSwitcherWords(c);
    Init2part(c);
    return c;
}

TEST(Links, TwoClicksOnBothSidesMakeAndRemoveALink) {
    TEquipConfig c = editable();
    const LinkClick out{LinkClick::Output, 1, 2, true};
    const LinkClick in{LinkClick::Input, 3, 0, true};
    EXPECT_TRUE(Links(c, out, in));
    EXPECT_EQ(c.Kms[1].out3, 41);
    EXPECT_EQ(c.Bls[3].link, 23);
    // Two clicks on one side change nothing.
    EXPECT_FALSE(Links(c, {LinkClick::Input, 0, 0, true}, {LinkClick::Input, 1, 0, true}));
    // Unchecking one end and then the other removes the link from both words.
    EXPECT_TRUE(Links(c, {LinkClick::Input, 3, 0, false}, {LinkClick::Output, 1, 2, false}));
    EXPECT_EQ(c.Kms[1].out3, 0);
    EXPECT_EQ(c.Bls[3].link, 0);
    // Ends that name nothing are refused.
    EXPECT_FALSE(Links(c, {LinkClick::Output, 6, 0, true}, {LinkClick::Input, 0, 0, true}));
    EXPECT_FALSE(Links(c, {LinkClick::Output, 0, 4, true}, {LinkClick::Input, 28, 0, true}));
}

TEST(Def2part, FollowsTheLinksWithTheCameraSpins) {
    TEquipConfig c = editable();
    c.SwCameras[0] = 7;
    // Input 1 on the main output of switcher 1, input 2 on its second output.
    Links(c, {LinkClick::Output, 0, 0, true}, {LinkClick::Input, 0, 0, true});
    Links(c, {LinkClick::Output, 0, 1, true}, {LinkClick::Input, 1, 0, true});
    auto spins = Def2part(c);
    ASSERT_EQ(spins.size(), 2u);
    EXPECT_EQ(spins[0].input, 0);
    EXPECT_EQ(spins[0].maximum, 12);
    EXPECT_EQ(spins[0].value, 7);
    EXPECT_EQ(c.EdLinkState[0], 1);
    EXPECT_EQ(c.EdSaved[0], 2);
    EXPECT_EQ(spins[1].value, 0);
    EXPECT_EQ(c.EdLinkState[1], -1);
    EXPECT_EQ(c.Cameras[1], 0);

    // Back to free: the cameras the input had before, the switcher keeps its count.
    c.Cameras[0] = c.EdCameras[0] = 9;
    c.EdSaved[1] = 0;  // input 2 had no cameras before it was linked
    Links(c, {LinkClick::Input, 0, 0, false}, {LinkClick::Output, 0, 0, false});
    Links(c, {LinkClick::Input, 1, 0, false}, {LinkClick::Output, 0, 1, false});
    spins = Def2part(c);
    ASSERT_EQ(spins.size(), 2u);
    EXPECT_EQ(spins[0].value, 2);
    EXPECT_EQ(spins[0].maximum, 4);
    EXPECT_EQ(c.SwCameras[0], 9);
    // A spin that would show 0 shows 1.
    EXPECT_EQ(spins[1].value, 1);
    EXPECT_EQ(c.Cameras[1], 1);
}

TEST(LinkEnabling, WhatCanBeClickedBeforeAndAfterTheFirstEnd) {
    TEquipConfig c = editable();
    EditState e;
    EXPECT_FALSE(linkEnabling(c, e).input[0]);  // not editing
    e.editing = true;
    LinkEnabling en = linkEnabling(c, e);
    EXPECT_TRUE(en.output[0][0] && en.output[0][1]);
    EXPECT_FALSE(en.output[0][2]);  // a Duvan has two outputs
    EXPECT_TRUE(en.output[1][3]);
    EXPECT_TRUE(en.input[3]);

    Links(c, {LinkClick::Output, 0, 0, true}, {LinkClick::Input, 0, 0, true});
    // A checked output pending: only free inputs complete it.
    e.pending = true;
    e.first = {LinkClick::Output, 1, 0, true};
    en = linkEnabling(c, e);
    EXPECT_TRUE(en.output[1][0]);
    EXPECT_FALSE(en.output[1][1]);
    EXPECT_FALSE(en.input[0]);
    EXPECT_TRUE(en.input[1]);
    // An unchecked input pending: only the other end of its link.
    e.first = {LinkClick::Input, 0, 0, false};
    en = linkEnabling(c, e);
    EXPECT_TRUE(en.output[0][0]);
    EXPECT_FALSE(en.output[0][1]);
    EXPECT_FALSE(en.output[1][0]);
    EXPECT_TRUE(en.input[0]);
    EXPECT_FALSE(en.input[1]);
}

TEST(CameraNumbering, KeepsTheLastCameraWithin1024) {
    const struct {
        std::int32_t current, spin, sum, first, last;
        bool range;
    } cases[] = {
        {0, 0, 5, 1, 5, true},              // first cameras: numbering starts at 1
        {100, 100, 1000, 25, 1024, false},  // moved down so that the last is 1024
        {10, 10, 6, 10, 15, false},
        {10, 12, 0, 12, 12, true},
        {1, 1, 3000, 1, 3000, false},  // more than can be numbered: apply refuses it
    };
    for (const auto& c : cases) {
        const Numbering n = cameraNumbering(c.current, c.spin, c.sum);
        EXPECT_EQ(n.ChanBNC, c.first) << c.sum;
        EXPECT_EQ(n.LastCamera, c.last) << c.sum;
        EXPECT_EQ(n.spinRange.has_value(), c.range) << c.sum;
    }
}

TEST(IpCameras, TheSetUpProgramsCountGoesToTheIpInputAndIntoTheNumbering) {
    const struct {
        const char* name;
        std::int32_t chanBNC, boardCameras, count, cameras, first, last;
    } cases[] = {
        {"after the board cameras", 1, 8, 6, 6, 1, 14},
        {"none keeps the numbering", 5, 8, 0, 0, 5, 12},
        {"the only cameras are numbered from 1", 0, 0, 3, 3, 1, 3},
        {"at most 128", 1, 8, 500, 128, 1, 136},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEquipConfig config;
        DetectionTables tables;
        tables.BoardCount = 2;
        tables.BoardType[0] = config.Bls[0].type = 4;
        tables.BoardType[1] = config.Bls[1].type = TypeIpInput;
        config.Cameras[0] = c.boardCameras;
        config.ChanBNC = c.chanBNC;
        config.LastCamera = c.boardCameras == 0 ? 0 : c.chanBNC + c.boardCameras - 1;
        takeIpCameras(config, tables, c.count);
        EXPECT_EQ(config.Cameras[1], c.cameras);
        EXPECT_EQ(config.Cameras[0], c.boardCameras);
        EXPECT_EQ(config.ChanBNC, c.first);
        EXPECT_EQ(config.LastCamera, c.last);
    }
    // An IP input that detection no longer finds gets nothing.
    TEquipConfig config;
    DetectionTables tables;
    config.Bls[0].type = TypeIpInput;
    takeIpCameras(config, tables, 4);
    EXPECT_EQ(config.Cameras[0], 0);
    EXPECT_EQ(config.LastCamera, 0);
}

TEST(DIModes, ToggleAndAll) {
    DIBoardEntry b{};
    clearDIBoard(b);
    EXPECT_EQ(diMode(b, 2, 10), 2);
    toggleDiMode(b, 2, 10);
    EXPECT_EQ(diMode(b, 2, 10), 1);
    EXPECT_EQ(b[8 + 8 + 2], 0x9A);
    toggleDiMode(b, 2, 10);
    EXPECT_EQ(diMode(b, 2, 10), 2);
    b[8] = 0;
    toggleDiMode(b, 0, 0);  // an unused input becomes NC
    EXPECT_EQ(diMode(b, 0, 0), 1);
    setAllDiModes(b, true);
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(b[8 + 4 * l], 0x55);
        EXPECT_EQ(b[11 + 4 * l], 0x15);
    }
    setAllDiModes(b, false);
    EXPECT_EQ(b[23], 0x2A);
    toggleDiMode(b, 4, 0);  // outside the board: nothing
    toggleDiMode(b, 0, 11);
    EXPECT_EQ(b[23], 0x2A);
}

// Two monitor switchers (Pirren on input 1, Merad on input 3) and a Duvan.
TEquipConfig withMonitors() {
    TEquipConfig c;
    for (int i = 0; i < 4; ++i)
        c.Bls[i].type = 4;
    c.Kms[0] = {824, 11, 0, 0, 0, 1};
    c.Bls[0].link = 11;
    c.Kms[1] = {212, 21, 0, 0, 0, 2};
    c.Bls[1].link = 21;
    c.Kms[2] = {925, 31, 0, 0, 0, 3};
    c.Bls[2].link = 31;
    c.ChanBNC = 1;
    c.Cameras = {24, 6, 1};
    return c;
}

TEST(MonitorEditor, OutputThenMonitorAndBack) {
    TEquipConfig c = withMonitors();
    MonitorEditor e(c);
    e.click({false, 0, 1, 0, true});  // not editing: nothing
    EXPECT_FALSE(e.pending());
    e.startEditing();
    EXPECT_TRUE(e.outputEnabled(0, 0));
    EXPECT_FALSE(e.outputEnabled(1, 0));  // a Duvan has no monitor outputs
    EXPECT_TRUE(e.monitorEnabled(5));

    // Output 6 of the Pirren feeds monitor 3.
    e.click({false, 0, 1, 0, true});
    EXPECT_TRUE(e.monitorEnabled(2));
    EXPECT_FALSE(e.outputEnabled(2, 0));
    e.click({true, 0, 0, 2, true});
    EXPECT_TRUE(e.outputChecked(0, 1));
    EXPECT_TRUE(e.monitorChecked(2));
    EXPECT_EQ(monitorLabel(c, e.feeds(), 2), "1-24, ");

    // Monitor 3 first, then output 5 of the Merad: a second feed.
    e.click({true, 0, 0, 2, false});
    EXPECT_TRUE(e.outputEnabled(0, 1));   // its own feed from the Pirren
    EXPECT_FALSE(e.outputEnabled(0, 0));  // another output of a feeding switcher
    EXPECT_TRUE(e.outputEnabled(2, 0));
    e.click({false, 2, 0, 0, true});
    EXPECT_EQ(e.feeds().feeds(2), 2);
    EXPECT_EQ(monitorLabel(c, e.feeds(), 2), "1-24,  31, ");

    e.apply(c);
    EXPECT_EQ(c.MonitorTable[2], (std::array<std::uint8_t, 8>{1, 1, 3, 0}));
    EXPECT_EQ(feedsFromTable(c), e.feeds());

    // Removing: unchecked output, then the monitor it feeds.
    e.startEditing();
    e.click({false, 0, 1, 0, false});
    EXPECT_TRUE(e.monitorEnabled(2));
    EXPECT_FALSE(e.monitorEnabled(3));
    e.click({true, 0, 0, 2, false});
    EXPECT_EQ(e.feeds().feeds(2), 1);
    e.cancel(c);  // the record still holds both feeds
    EXPECT_EQ(e.feeds().feeds(2), 2);
}

TEST(MonitorEditor, TableEntriesThatNameNothingAreSkipped) {
    TEquipConfig c = withMonitors();
    c.MonitorTable[0] = {2, 0, 29, 1, 1, 7, 3, 3};  // a Duvan, no input, a bad column
    const MonitorFeeds feeds = feedsFromTable(c);
    EXPECT_EQ(feeds.feeds(0), 1);
    EXPECT_EQ(feeds.column[0][2], 3);
}

}  // namespace
}  // namespace vesk::testtool
