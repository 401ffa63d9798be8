/*
 * Tests the functions that derive working state from a TEquipConfig in memory. Init1part counts
 * cameras and boards from the loaded record, Init2part and Def3part turn links into editor and
 * button states, Def1part rebuilds the channel table from inputs, switchers and screen values, and
 * Clear1part resets the record but keeps the board types. Links are decimal codes: 23 in an input
 * means switcher 2, output 3, and 61 in an output word of a switcher names input 6. The last test
 * sends random words through the whole chain and checks that nothing around the tables changes.
 */
#include "testtool/core/EquipDerivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>

namespace vesk::testtool {
namespace {

// Takes plain ints because a runtime int in braces would be a narrowing error for a byte array.
// Bytes not given stay 0, and the list must be no longer than an entry.
ChannelEntry entry(std::initializer_list<int> bytes) {
    ChannelEntry e{};
    int i = 0;
    for (const int b : bytes)
        e[i++] = static_cast<std::uint8_t>(b);
    return e;
}

// Screen values as the view would show the record.
ScreenValues screenOf(const TEquipConfig& c) {
    ScreenValues v;
    v.firstCamera = c.ChanBNC;
    v.lastCamera = c.LastCamera;
    v.cameras = c.Cameras;
    return v;
}

// Four Bt878 inputs, an SAA7134 input and the IP input.
TEquipConfig sixInputs() {
    TEquipConfig c;
    for (int i = 0; i < 4; ++i)
        c.Bls[i].type = 4;
    c.Bls[4].type = 32;
    c.Bls[5].type = TypeIpInput;
    c.ChanBNC = 10;
    return c;
}

TEST(Clear1part, KeepsBoardTypesAndGivesEveryInputButTheIpOneOneCamera) {
    TEquipConfig c = sixInputs();
    c.Bls[1].link = 11;
    c.Bls[1].spare = {5, 6, 7};
    c.Kms[0] = {212, 21, 0, 0, 0, 2};
    c.KommTable[0][0] = 9;
    c.WDINT[3] = 0x84;
    c.TeleData[0] = {1, 2};
    ScreenCopies screen;
    screen.ScrDIBWD = 3;

    Clear1part(c, screen, 0);

    for (int i = 0; i < 5; ++i) {
        // One entry for each ordinary input: its number counted from 1, its board type and camera
        // 0.
        EXPECT_EQ(c.Channels[i], entry({i + 1, c.Bls[i].type})) << i;
        EXPECT_EQ(c.Cameras[i], 1);
    }
    EXPECT_EQ(c.Bls[5].type, TypeIpInput);
    EXPECT_EQ(c.Cameras[5], 0);
    EXPECT_EQ(c.Channels[5], ChannelEntry{});
    // First camera 10 and five inputs with one camera each give 10..14; the IP input adds none.
    EXPECT_EQ(c.LastCamera, 10 + 5 - 1);
    EXPECT_EQ(c.Bls[1].link, 0);
    EXPECT_EQ(c.Bls[1].spare, (std::array<std::int32_t, 3>{}));
    EXPECT_EQ(c.Kms[0].type, 0);
    EXPECT_EQ(c.Kms[0].port, 0);
    EXPECT_EQ(c.KommTable[0][0], 0);
    EXPECT_EQ(c.WDINT[3], 0);
    EXPECT_EQ(c.TeleData[0], TeleEntry{});
    EXPECT_EQ(screen.ScrDIBWD, 0);
    // An empty board entry is not all zeros: its tail is filled with 0xAA, in the record and in
    // the screen copies alike.
    for (const DIBoardEntry* board : {&c.DIBs[0], &c.DIBWD, &screen.ScrDIBs[3]}) {
        EXPECT_EQ((*board)[0], 0);
        EXPECT_EQ((*board)[8], 0xAA);
        EXPECT_EQ((*board)[31], 0xAA);
    }
    EXPECT_EQ(c.SetupCount, 0);
}

TEST(Clear1part, ModeOneKeepsTheSwitcherTypesAndTheirCounts) {
    TEquipConfig c = sixInputs();
    c.Kms[0] = {212, 11, 0, 0, 0, 1};
    c.Kms[1] = {404, 21, 0, 0, 0, 3};
    c.Kms[2] = {BranchSwitcherCode, 31, 0, 0, 0, 2};
    ScreenCopies screen;
    // Mode 1 keeps the type words alone; outputs and ports are cleared as in mode 0.
    Clear1part(c, screen, 1);
    EXPECT_EQ(c.Kms[0].type, 212);
    EXPECT_EQ(c.Kms[0].out1, 0);
    EXPECT_EQ(c.Kms[1].port, 0);
    EXPECT_EQ(c.KindCount, (std::array<std::int32_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(c.Vantor4, 2);
    // Three switchers have a type but two are listed for set-up: the branch switcher is left out.
    EXPECT_EQ(c.SetupCount, 2);
    EXPECT_EQ(setupGroupItems(c), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(c.BranchSwitcher[2], 1);
    // A branch switcher matches no kind of the view.
    EXPECT_EQ(c.SwInputs[2], 100);
    EXPECT_EQ(c.SwKind[2], 25);
}

TEST(Init1part, CountsCamerasFromTheChannelTable) {
    TEquipConfig c = sixInputs();
    // Each entry stands for one camera, and its first byte is the input number counted from 1. Two
    // entries with 1 therefore give input index 0 two cameras.
    c.Channels[0] = entry({1, 4, 0});
    c.Channels[1] = entry({1, 4, 1});
    c.Channels[2] = entry({3, 4, 0});
    c.DIBs[1] = {5, 3, 11, 9, 8, 0};
    c.IPCount = 3;
    Init1part(c);
    EXPECT_EQ(c.Cameras[0], 2);
    EXPECT_EQ(c.Cameras[2], 1);
    // A board without channel entries has no cameras, although its type is set.
    EXPECT_EQ(c.Cameras[1], 0);
    // First camera 10 and three entries: 10 + 3 - 1 = 12. The IPCount set above does not enter and
    // is reset.
    EXPECT_EQ(c.LastCamera, 9 + 3);
    EXPECT_EQ(c.IPCount, 0);
    EXPECT_EQ(c.DICount, 1);
    // The link sizes are bytes 2 to 5: 11 + 9 + 8 + 0 = 28.
    EXPECT_EQ(c.DIInputs[1], 28);
    // Outputs: two relay outputs per nine-input link (not 11 - size per link).
    EXPECT_EQ(c.DIOutputs[1], 2);
    EXPECT_EQ(c.DIOutputs[0], 0);
}

TEST(DIBoardSums, OutputsAreTwoPerLinkOfNine) {
    struct Case {
        std::array<std::uint8_t, 4> sizes;
        int inputs;
        int outputs;
    };
    // In the mixed case 9 + 8 + 11 + 9 = 37 inputs, and the two links of nine give 2 * 2 = 4
    // outputs; sizes 8 and 11 give none.
    for (const Case& k : {Case{{11, 11, 11, 11}, 44, 0}, Case{{9, 9, 0, 0}, 18, 4},
                          Case{{8, 0, 0, 0}, 8, 0}, Case{{9, 8, 11, 9}, 37, 4}}) {
        DIBoardEntry board{};
        board[0] = 1;
        std::copy(k.sizes.begin(), k.sizes.end(), board.begin() + 2);
        EXPECT_EQ(diBoardInputs(board), k.inputs);
        EXPECT_EQ(diBoardOutputs(board), k.outputs);
    }
}

// Inputs 1..3 on switcher 1 (kind 2, port 1): input 1 main, input 2 on output 2; input 4
// free; input 5 on a Pirren (kind 8) switcher 2 main output, input 6 on its output 3.
struct Linked {
    Linked() {
        for (int i = 0; i < 6; ++i)
            c.Bls[i].type = 4;
        c.ChanBNC = 1;
        // Types and ports are set in the screen copies and not in c.Kms, because Def1part takes
        // them from there. Links and outputs are set in the record.
        screen.ScrSwitcherType[0] = 212;
        screen.ScrSwitcherPort[0] = 1;
        screen.ScrSwitcherType[1] = 816;
        screen.ScrSwitcherPort[1] = 5;
        c.Kms[0].out1 = 11;
        c.Kms[0].out2 = 21;
        c.Bls[0].link = 11;
        c.Bls[1].link = 12;
        c.Kms[1].out1 = 51;
        c.Kms[1].out3 = 61;
        c.Bls[4].link = 21;
        c.Bls[5].link = 23;
        // Comes after ChanBNC is set, since screenOf copies it; the camera counts are then
        // replaced.
        values = screenOf(c);
        values.cameras = {3, 2, 0, 2, 4, 1};
    }
    TEquipConfig c;
    ScreenCopies screen;
    ScreenValues values;
};

TEST(Def1part, BuildsTheChannelTableFromInputsAndSwitchers) {
    Linked l;
    Def1part(l.c, l.screen, l.values);
    // Nine rows: 3 for input 1, 2 for input 4 and 4 for input 5. Inputs 2 and 6 hang on further
    // outputs, so despite their camera counts they get no rows and appear as numbers in the rows
    // of the main input.
    const std::vector<ChannelEntry> expected = {
        entry({1, 1, 0, 2, 0, 0, 5, 1}),  // main input of switcher 1: port, outputs, kind 2
        entry({1, 1, 1, 2, 0, 0, 5, 1}),
        entry({1, 1, 2, 2, 0, 0, 5, 1}),
        entry({4, 4, 0}),  // a free input: its own type
        entry({4, 4, 1}),
        entry({5, 5, 0, 0, 6, 0, 5, 2}),  // Pirren main input, input 6 on output 3
        entry({5, 5, 1, 0, 6, 0, 5, 2}),
        entry({5, 5, 2, 0, 6, 0, 5, 2}),
        entry({5, 5, 3, 0, 6, 0, 5, 2}),
    };
    for (std::size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ(l.c.Channels[n], expected[n]) << n;
    EXPECT_EQ(l.c.Channels[expected.size()], ChannelEntry{});
    // Def1part has carried the type from the screen copy into the record.
    EXPECT_EQ(l.c.Kms[1].type, 816);
    EXPECT_EQ(l.c.KindCount, (std::array<std::int32_t, 4>{1, 0, 1, 0}));
    EXPECT_EQ(l.c.SetupCount, 2);
}

TEST(Def1part, NeverGivesAnIpInputChannelEntries) {
    TEquipConfig c = sixInputs();
    ScreenCopies screen;
    ScreenValues v = screenOf(c);
    // Twelve cameras on the IP input must add no row to the single one of input 1.
    v.cameras = {1, 0, 0, 0, 0, 12};
    Def1part(c, screen, v);
    EXPECT_EQ(c.Channels[0], entry({1, 4, 0}));
    for (int n = 1; n < ChannelCount; ++n)
        EXPECT_EQ(c.Channels[n][0], 0) << n;
}

TEST(Def1part, StopsAtTheEndOfTheChannelTableAndApplyIsRefused) {
    TEquipConfig c;
    for (int i = 0; i < InputCountMax; ++i)
        c.Bls[i].type = 4;
    ScreenCopies screen;
    ScreenValues v = screenOf(c);
    v.cameras.fill(10);
    // 28 inputs with 10 cameras each, against 128 rows.
    ASSERT_EQ(channelEntriesNeeded(c, v), 280);
    const auto refusal = applyRefusal(c, v);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->caption, "Ошибка");
    EXPECT_NE(refusal->text.find("280"), std::string::npos);

    Def1part(c, screen, v);
    // Twelve full inputs take rows 0..119, so row 127 is input 13, camera 7.
    EXPECT_EQ(c.Channels[127], entry({13, 4, 7}));
    v.cameras.fill(4);
    // 20 + 27 * 4 = 128.
    v.cameras[0] = 20;
    EXPECT_FALSE(applyRefusal(c, v).has_value());  // 128 exactly fits
}

TEST(Def1part, GlimmarAddressesComeFromEachSwitchersLinkTable) {
    TEquipConfig c;
    c.Bls[0] = {4, 11};
    c.Bls[1] = {4, 21};
    c.Kms[0].out1 = 11;
    c.Kms[1].out1 = 21;
    // A link table holds the number of cameras on each link. Switcher 1 has two on link 0 and one
    // on link 1, giving addresses 0, 1 and 1 << 3 = 8. Switcher 2 has one each on links 0 and 2,
    // giving 0 and 2 << 4 = 0x20.
    c.KommTable[0][0] = 2;
    c.KommTable[0][1] = 1;
    c.KommTable[1][0] = 1;
    c.KommTable[1][2] = 1;
    ScreenCopies screen;
    screen.ScrSwitcherType = {313, 314};
    screen.ScrSwitcherPort = {1, 2};
    ScreenValues v = screenOf(c);
    v.cameras = {3, 2};
    Def1part(c, screen, v);
    // Switcher 1 (313): links of (f << 3), switcher number cleared. Switcher 2 (314): f << 4.
    EXPECT_EQ(c.Channels[0], entry({1, 1, 0x00, 0, 0, 0, 6, 0}));
    EXPECT_EQ(c.Channels[1], entry({1, 1, 0x01, 0, 0, 0, 6, 0}));
    EXPECT_EQ(c.Channels[2], entry({1, 1, 0x08, 0, 0, 0, 6, 0}));
    EXPECT_EQ(c.Channels[3], entry({2, 2, 0x00, 0, 0, 0, 6, 2}));
    EXPECT_EQ(c.Channels[4], entry({2, 2, 0x20, 0, 0, 0, 6, 2}));
}

TEST(Def1part, AGlimmarLinkTableLargerThanTheRestOfTheTableStopsAtItsEnd) {
    TEquipConfig c;
    c.Bls[0] = {4, 0};
    c.Bls[1] = {4, 11};
    c.Kms[0].out1 = 21;
    c.KommTable[0].fill(255);  // 4080 cameras
    ScreenCopies screen;
    screen.ScrSwitcherType[0] = 315;
    ScreenValues v = screenOf(c);
    // Input 1 is not linked and takes rows 0..99, which leaves exactly 28 rows for input 2.
    v.cameras = {100, 28};
    Def1part(c, screen, v);
    EXPECT_EQ(c.Channels[99], entry({1, 4, 99}));
    EXPECT_EQ(c.Channels[100][2], 0);
    // 127 - 100 = 27, still among the 255 cameras of link 0, so no link bits are added.
    EXPECT_EQ(c.Channels[127][2], 27);
}

TEST(Def1part, TakesDIBoardsWatchdogsAndTheKeyboardWatchdog) {
    TEquipConfig c;
    ScreenCopies screen;
    screen.ScrDIBs[0] = {3, 2, 11, 9, 0, 0, 0x77};
    screen.ScrWdInt[2] = 0x83;
    ScreenValues v;
    v.keyboardWatchdog = true;
    // The screen has 0 for this index, so the value in the record must stay.
    c.WDINT[5] = 0x86;
    EXPECT_TRUE(Def1part(c, screen, v));
    EXPECT_EQ(c.DIBs[0][0], 3);
    EXPECT_EQ(c.DIBs[0][3], 9);
    EXPECT_EQ(c.DIBs[0][6], 0);  // only bytes 0..5 are the screen's
    EXPECT_EQ(c.DICount, 1);
    EXPECT_EQ(c.KbdWD, 1);
    EXPECT_EQ(c.WDINT[2], 0x83);
    EXPECT_EQ(c.WDINT[5], 0x86);
    // Cleared once taken, so a second call finds nothing to take over.
    EXPECT_EQ(screen.ScrWdInt[2], 0);

    screen.ScrDIBWD = 7;
    // With ScrDIBWD set the keyboard watchdog gives way although v still asks for it, and the
    // result is false.
    EXPECT_FALSE(Def1part(c, screen, v));
    EXPECT_EQ(c.KbdWD, 0);
    EXPECT_EQ(std::vector<int>(c.DIBWD.begin(), c.DIBWD.begin() + 8),
              (std::vector<int>{7, 1, 8, 0, 0, 0, 8, 0}));
}

TEST(Init2part, EditorStateFollowsTheLinks) {
    Linked l;
    // Has to come first: it brings the switcher types from the screen copies into the record that
    // Init2part works on.
    Def1part(l.c, l.screen, l.values);
    // Takes the board away from input 3 to get the case of no input.
    l.c.Bls[2].type = 0;
    l.c.Kms[2] = {325, 0, 0, 0, 0, 1};
    Init2part(l.c);
    EXPECT_EQ(l.c.EdLinkState[0], 1);  // main input of switcher 0
    // The limit comes from the type: 12 for 212 and 16 for 816. A free input has the limit of its
    // own board, here 4, and a removed one has 1.
    EXPECT_EQ(l.c.EdMax[0], 12);
    EXPECT_EQ(l.c.SwCameras[0], 3);
    // An input on a further output is marked -1 and shows no cameras of its own.
    EXPECT_EQ(l.c.EdLinkState[1], -1);
    EXPECT_EQ(l.c.EdCameras[1], 0);
    EXPECT_EQ(l.c.EdLinkState[2], 0);
    EXPECT_EQ(l.c.EdMax[2], 1);
    EXPECT_EQ(l.c.EdLinkState[3], 2);
    EXPECT_EQ(l.c.EdMax[3], 4);
    EXPECT_EQ(l.c.EdSaved[3], 2);
    // The main output of switcher index 1: 1 * 10 + 1 = 11.
    EXPECT_EQ(l.c.EdLinkState[4], 11);
    EXPECT_EQ(l.c.EdMax[4], 16);
    EXPECT_EQ(l.c.SwMax[2], 128);  // kind 3
    EXPECT_EQ(l.c.SwCameras[2], 1);
    EXPECT_EQ(l.c.SwMax[3], 1);  // none
}

TEST(Def3part, ButtonStatesFollowTheConfiguration) {
    TEquipConfig c;
    c.Bls[0] = {4, 11};
    c.Bls[1] = {4, 21};
    c.Bls[2] = {4, 0};
    c.Kms[0] = {BranchSwitcherCode, 11, 0, 0, 0, 1};
    c.Kms[1] = {416, 21, 0, 0, 0, 2};
    c.Kms[2] = {416, 0, 0, 0, 0, 3};
    c.Kms[3] = {101, 0, 0, 0, 0, 4};
    // Init1part clears these, so the first Def3part sees the branches off; they are set again
    // further down.
    c.BranchOn[0] = {1, 0, 1, 0};
    c.DIBs[2][0] = 4;
    // Set before the call, because a switcher of type 212 has to come out with the state it had.
    c.BtnSwitcher[4] = 2;
    c.Kms[4] = {212, 0};
    Init1part(c);
    Def3part(c);
    EXPECT_EQ(c.BtnInput[0], 1);  // on a branch switcher
    EXPECT_EQ(c.BtnInput[1], 2);
    EXPECT_EQ(c.BtnInput[2], 2);
    EXPECT_EQ(c.BtnSync[2], 2);
    EXPECT_EQ(c.BtnInput[3], 0);
    EXPECT_EQ(c.BtnSwitcher[0], 0);
    EXPECT_EQ(c.BtnOutput[0], (std::array<std::int32_t, 4>{1, 1, 1, 1}));  // branch off at load
    // Switchers 1 and 2 have the same type 416: the one with an output linked gets 2, the one
    // without gets 1.
    EXPECT_EQ(c.BtnSwitcher[1], 2);
    EXPECT_EQ(c.BtnSwitcher[2], 1);
    EXPECT_EQ(c.BtnSwitcher[3], 0);
    EXPECT_EQ(c.BtnSwitcher[4], 2);  // kinds 2 and 3 keep theirs
    EXPECT_EQ(c.BtnDI, (std::array<std::int32_t, 4>{0, 0, 2, 0}));

    c.BranchOn[0] = {1, 0, 1, 0};
    Def3part(c);
    EXPECT_EQ(c.BtnOutput[0], (std::array<std::int32_t, 4>{2, 1, 2, 1}));
}

TEST(Derivations, LinkAndOutputWordsFromADamagedFileNeverLeadOutOfTheTables) {
    // Guards around the record and the screen copies: a write past a table inside them is no
    // fault the address sanitizer sees, a changed guard is.
    constexpr std::uint8_t kGuard = 0x5A;
    struct Guarded {
        std::array<std::uint8_t, 64> before{};
        TEquipConfig c;
        ScreenCopies screen;
        std::array<std::uint8_t, 64> after{};
    };
    const auto untouched = [](const std::array<std::uint8_t, 64>& guard) {
        return std::all_of(guard.begin(), guard.end(), [](std::uint8_t b) { return b == kGuard; });
    };
    const auto isButtonState = [](std::int32_t state) { return state >= 0 && state <= 2; };
    // No input, not linked, on another switcher's output, or on switcher s's main output.
    const auto isLinkState = [](std::int32_t state) {
        return state == 0 || state == 2 || state == -1 ||
               (state % 10 == 1 && state / 10 >= 0 && state / 10 < SwitcherCount);
    };

    std::mt19937 random(20161005);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> small(-20, 300);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto g = std::make_unique<Guarded>();
        g->before.fill(kGuard);
        g->after.fill(kGuard);
        TEquipConfig& c = g->c;
        ScreenCopies& screen = g->screen;
        // Even rounds draw from the full int32 range to reach the extremes. Odd rounds stay within
        // -20..300, where words often look like real links and types, such as 11 or 212.
        auto pick = [&] { return round % 2 == 0 ? any(random) : small(random); };
        for (InputEntry& in : c.Bls)
            in = {pick(), pick()};
        for (int s = 0; s < SwitcherCount; ++s) {
            c.Kms[s] = {pick(), pick(), pick(), pick(), pick(), pick()};
            screen.ScrSwitcherType[s] = pick();
            screen.ScrSwitcherPort[s] = pick();
            for (auto& b : c.KommTable[s])
                b = static_cast<std::uint8_t>(pick());
        }
        for (ChannelEntry& e : c.Channels)
            for (auto& b : e)
                b = static_cast<std::uint8_t>(pick());
        // A load already limits the first camera to this range, so the derivations are tried
        // within it.
        c.ChanBNC = std::clamp(pick(), 0, 1024);
        Init1part(c);
        Init2part(c);
        Def3part(c);
        ScreenValues v = screenOf(c);
        // Drawn from the small range in every round, which still allows negative counts and totals
        // far above the 128 rows.
        for (auto& n : v.cameras)
            n = small(random);
        // Rebuilds the table from random screen values, so the two derivations after it also see
        // its result and not just the raw words.
        Def1part(c, screen, v);
        Init2part(c);
        Def3part(c);
        ASSERT_TRUE(untouched(g->before));
        ASSERT_TRUE(untouched(g->after));
        for (int i = 0; i < InputCountMax; ++i) {
            EXPECT_TRUE(isLinkState(c.EdLinkState[i])) << "input " << i << ": " << c.EdLinkState[i];
            EXPECT_TRUE(isButtonState(c.BtnInput[i])) << "input " << i << ": " << c.BtnInput[i];
            EXPECT_TRUE(isButtonState(c.BtnSync[i])) << "input " << i << ": " << c.BtnSync[i];
        }
        for (int s = 0; s < SwitcherCount; ++s) {
            EXPECT_TRUE(isButtonState(c.BtnSwitcher[s])) << "switcher " << s;
            for (const std::int32_t state : c.BtnOutput[s])
                EXPECT_TRUE(isButtonState(state)) << "switcher " << s;
        }
        for (const std::int32_t state : c.BtnDI)
            EXPECT_TRUE(isButtonState(state));
        // Alternates between clearing the switcher types (0) and keeping them (1).
        Clear1part(c, screen, round % 2);
        ASSERT_TRUE(untouched(g->before));
        ASSERT_TRUE(untouched(g->after));
    }
}

}  // namespace
}  // namespace vesk::testtool
