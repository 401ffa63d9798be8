// The channel set-up's rules: the plan per switcher kind, the ruler, time matching and the
// coefficients.
#include "testtool/checks/ChannelSetup.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

// Switcher 1 of `type` on input 1, its further outputs on inputs 2..4.
TEquipConfig switcherConfig(std::int32_t type) {
    // An output value holds the input in its tens, so 11, 21, 31 and 41 lie on inputs 1 to 4. The
    // link in Bls is the reverse: 10 + i + 1 gives 11..14, switcher 1 with outputs 1..4.
    TEquipConfig c;
    c.Kms[0] = {type, 11, 21, 31, 41, 1};
    for (int i = 0; i < 4; ++i)
        c.Bls[static_cast<std::size_t>(i)] = {4, 10 + i + 1, {}};
    return c;
}

// Parameters as a launch would leave them. The selector is number * 16 + kind, so switcher 1 of
// kind 2 gives 18, but kind 4 is plain 4. outputInput holds input numbers from 1; outputs beyond
// the given count keep their default.
TestParams setupParams(std::int32_t number, std::int32_t kind, std::int32_t outputs = 4) {
    TestParams p;
    p.TestSwitcher = number;
    p.TestSelector = kind == 4 ? 4 : number * 16 + kind;
    p.TestInput = SetupTestInput;
    for (int o = 0; o < outputs; ++o)
        p.setupLinks.outputInput[static_cast<std::size_t>(o)] = o + 1;
    return p;
}

// The hundreds of type are the switcher kind and the last two digits its channel count: 816 is
// kind 8 with 16 channels.
struct PlanCase {
    std::int32_t type;
    std::int32_t count, firstMode, furtherMode, looked;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << "switcher " << c.type;
}

class SetupPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SetupPlans, PerKind) {
    const PlanCase& c = GetParam();
    const std::int32_t kind = c.type / 100;
    const auto plan = planChannelSetup(switcherConfig(c.type), setupParams(1, kind));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, kind);
    EXPECT_EQ(plan->channelCount, c.count);
    EXPECT_EQ(plan->firstMode, c.firstMode);
    EXPECT_EQ(plan->furtherMode, c.furtherMode);
    EXPECT_EQ(plan->outputsLookedAt, c.looked);
    EXPECT_EQ(plan->mainBoard(), 0);
    EXPECT_EQ(plan->port, 1);
    // Output digit d of the further input in bits 8..15, the main board index below.
    EXPECT_EQ(plan->furtherParam[1], 0x100);
    // setupParams links all four outputs for every case, so for a kind with two outputs the plan
    // itself must drop the third.
    if (c.looked == 4)
        EXPECT_EQ(plan->furtherParam[3], 0x300);
    else
        EXPECT_FALSE(plan->linked(2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SetupPlans,
                         ::testing::Values(PlanCase{416, 16, 6, 8, 4}, PlanCase{212, 12, 7, 9, 2},
                                           PlanCase{824, 24, 7, 9, 4}, PlanCase{816, 16, 7, 9, 4},
                                           PlanCase{925, 24, 17, 19, 4},  // 25 becomes 24
                                           PlanCase{916, 16, 17, 19, 4},
                                           // Counts above 32 are capped.
                                           PlanCase{450, 32, 6, 8, 4}, PlanCase{299, 32, 7, 9, 2},
                                           PlanCase{999, 32, 17, 19, 4}),
                         [](const auto& info) {
                             // The type is different in every case, which keeps the generated test
                             // names unique.
                             return "Switcher" + std::to_string(info.param.type);
                         });

TEST(SetupPlan, GlimmarCountsItsChannelEntriesAndTakesTheirAddresses) {
    TEquipConfig c = switcherConfig(313);
    for (std::uint8_t e = 0; e < 40; ++e) {
        // Entries of input 1 with switcher code 6, one of input 2, one of another code.
        ChannelEntry& entry = c.Channels[e];
        // Byte 2 is the address, e * 3, so a list item shows which entry it came from; the
        // largest, 39 * 3 = 117, still fits a byte.
        entry = {1, 1, static_cast<std::uint8_t>(e * 3), 2, 0, 0, 6, 1};
    }
    c.Channels[5][0] = 2;
    c.Channels[6][6] = 5;
    const auto plan = planChannelSetup(c, setupParams(1, 3, 2));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->channelCount, 32);  // 38 entries, capped
    EXPECT_EQ(plan->cameraList[0], 0);
    EXPECT_EQ(plan->cameraList[4], 12);
    // Item 5 comes from entry 7, and 7 * 3 = 21. The cap applies to the count only: the list still
    // holds all 38 addresses, up to item 37.
    EXPECT_EQ(plan->cameraList[5], 21);  // entries 5 and 6 left out
    EXPECT_EQ(plan->cameraList[37], 39 * 3);
}

// Kind 1 has no set-up, and switcher 7 is not filled in by switcherConfig. outputInput[0] is the
// main input: without it there is no plan, and 29 is refused like 0.
TEST(SetupPlan, NothingForKindsWithoutASetUpOrWithoutAMainInput) {
    EXPECT_FALSE(planChannelSetup(switcherConfig(104), setupParams(1, 1)));
    EXPECT_FALSE(planChannelSetup(switcherConfig(212), setupParams(7, 2)));
    TestParams p = setupParams(1, 2);
    p.setupLinks.outputInput[0] = 0;
    EXPECT_FALSE(planChannelSetup(switcherConfig(212), p));
    p.setupLinks.outputInput[0] = 29;
    EXPECT_FALSE(planChannelSetup(switcherConfig(212), p));
}

TEST(SetupPlan, UnlinkedFurtherOutputIsNoBoard) {
    TestParams p = setupParams(1, 8);
    p.setupLinks.outputInput[2] = 0;
    const auto plan = planChannelSetup(switcherConfig(816), p);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->linked(1));
    EXPECT_FALSE(plan->linked(2));
    // The gap does not shift later outputs: output 3 keeps input 4, which is board index 3.
    EXPECT_EQ(plan->boards[3], 3);
}

// Labels stand at odd numbers with uneven gaps, so the shorter rulers are cut from the full one to
// keep positions equal. For kind 3 the cut falls after the last odd number within the count: 30
// ends at 29, while 31 already gives the full text. Kind 4 shows 32 marks for 16 channels. A count
// without a ruler gives no text.
TEST(Ruler, PerKindAndCount) {
    const std::string full =
        "    1      3      5      7        9     11    13    15       17    19    21    23       "
        "25    27    29    31 ";
    EXPECT_EQ(rulerText(4, 16), full);
    EXPECT_EQ(rulerText(2, 12), "    1      3      5      7        9     11 ");
    EXPECT_EQ(rulerText(3, 32), full);
    EXPECT_EQ(rulerText(3, 31), full);
    EXPECT_EQ(rulerText(3, 30), full.substr(0, full.find("29") + 2));
    EXPECT_EQ(rulerText(3, 1), "    1");
    EXPECT_EQ(rulerText(3, 12), full.substr(0, full.find("11") + 2));
    EXPECT_FALSE(rulerText(3, 0));
    EXPECT_EQ(rulerText(8, 16), full.substr(0, full.find("15") + 2));
    EXPECT_EQ(rulerText(9, 24), full.substr(0, full.find("23") + 2));
    EXPECT_FALSE(rulerText(9, 12));
    EXPECT_EQ(shownChannelMarks(4, 16), 32);
    EXPECT_EQ(shownChannelMarks(2, 12), 12);
}

TEST(Coefficients, BytesAndTexts) {
    EXPECT_EQ(coeffByte(2.0), 228);
    EXPECT_EQ(coeffByte(1.5), 228);
    EXPECT_EQ(coeffByte(0.3), 28);
    EXPECT_EQ(coeffByte(1.0), 128);
    EXPECT_EQ(coeffByte(1.1), 148);
    EXPECT_EQ(coeffByte(0.97), 122);
    EXPECT_EQ(ratioText(1.0), "1");
    EXPECT_EQ(ratioText(0.97), "0.97");
    EXPECT_EQ(ratioText(1.123456), "1.12");
    EXPECT_EQ(ratioText(1.5), "1.5");
}

// A frame of one value, 32 pixels by default, so the expected sums can be worked out by hand.
StoredFrame flat(std::uint8_t value, int width = 8, int height = 4) {
    StoredFrame f;
    f.width = width;
    f.height = height;
    f.luma.assign(static_cast<std::size_t>(width * height), value);
    return f;
}

TEST(Coefficients, RatioOfSumsAboveTheOffset) {
    const StoredFrame main = flat(110);      // 100 per pixel
    const StoredFrame brighter = flat(120);  // 110
    const StoredFrame dark = flat(5);        // below 10: 0
    const CoeffResult r = calculateCoeff({&main, &brighter, nullptr, &dark}, 4);
    ASSERT_TRUE(r.measured);
    // 32 pixels of 110 - 10 give 3200; the brighter frame gives 3520, so its ratio is 1.1 and its
    // byte 148. The missing output gets no coefficient, yet the status shows 1.00 in its place.
    EXPECT_EQ(r.sums[0], 3200u);
    EXPECT_EQ(r.coeff[0], 128);
    EXPECT_EQ(r.coeff[1], 148);
    EXPECT_FALSE(r.coeff[2]);
    EXPECT_EQ(r.coeff[3], 28);  // ratio 0 limited to 0.5
    EXPECT_EQ(r.status, "1     1.1     1.00     0.5");
}

TEST(Coefficients, APixelOf255OnAnyOutputIsLeftOutOfAllSums) {
    StoredFrame main = flat(110);
    StoredFrame other = flat(60);
    other.luma[3] = 255;
    main.luma[7] = 255;
    const CoeffResult r = calculateCoeff({&main, &other, nullptr, nullptr}, 2);
    // Positions 3 and 7 drop out of both sums, leaving 30 of 32 pixels, so the sums stay
    // comparable: 50 / 100 gives 0.5.
    EXPECT_EQ(r.sums[0], 30u * 100);
    EXPECT_EQ(r.sums[1], 30u * 50);
    EXPECT_EQ(r.coeff[1], 28);
    EXPECT_EQ(r.status, "1     0.5          ");
}

// Every pixel of 8 counts as 0, so the main sum, the divisor of all ratios, is 0 and no
// coefficient may come out.
TEST(Coefficients, DarkMainOutputMeasuresNothing) {
    const StoredFrame main = flat(8);
    const StoredFrame other = flat(100);
    const CoeffResult r = calculateCoeff({&main, &other, nullptr, nullptr}, 2);
    EXPECT_FALSE(r.measured);
    EXPECT_FALSE(r.coeff[1]);
}

TEST(Coefficients, FramesOfDifferentSizesAreWalkedOverTheirCommonPart) {
    const StoredFrame main = flat(110, 8, 4);
    const StoredFrame small = flat(110, 4, 2);
    const CoeffResult r = calculateCoeff({&main, &small, nullptr, nullptr}, 2);
    // The common part is 4 x 2, so 8 pixels count in both frames.
    EXPECT_EQ(r.sums[0], 8u * 100);
    EXPECT_EQ(r.coeff[1], 128);
}

TEST(Matching, FirstMainFrameWithAPartnerWithin20Ms) {
    const std::array<bool, 4> linked{true, true, false, true};
    // Times in ms, by output and then by frame; the result holds a frame index for each output.
    std::array<std::array<double, 4>, 4> t{};
    t[0] = {1000, 1100, 1200, 1300};
    t[1] = {1025, 1125, 1225, 1325};  // 25 ms from every main frame
    t[3] = {1001, 1101, 1201, 1301};
    EXPECT_FALSE(matchFrames(t, linked, 4));

    t[1] = {1219, 1400, 1500, 1600};  // 19 ms from main frame 2
    // Main frames 0 and 1 are passed over because output 1 has nothing within 20 ms of them. Frame
    // 2 at 1200 pairs with 1219 and with 1201; the unlinked output 2 does not stand in the way.
    const auto m = matchFrames(t, linked, 4);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], 2);
    EXPECT_EQ((*m)[1], 0);
    EXPECT_EQ((*m)[2], 0);  // unlinked
    EXPECT_EQ((*m)[3], 2);

    // Only outputs looked at count.
    t[3] = {0, 0, 0, 0};
    // Output 3 could no longer match, but with two outputs looked at it is not asked.
    EXPECT_TRUE(matchFrames(t, linked, 2));
}

TEST(Status, Texts) {
    EXPECT_EQ(noSignalStatus({true, false, true, true}, 4),
              " Выходы:  1, 3, 4, - Нет видеосигнала");
    // A true flag means no video. Output 4 is flagged as well but lies beyond the two looked at,
    // so it is not named.
    EXPECT_EQ(noSignalStatus({false, true, false, true}, 2), " Выходы:  2, - Нет видеосигнала");
    EXPECT_EQ(repeatStatus(4), " Повторите настройку камеры 5");
}

TEST(CoeffTable, BytesPerChannelAndOutput) {
    CoeffGrid g = neutralCoeffs();
    g[0][0] = 1;
    g[3][0] = 2;
    g[1][31] = 3;
    const auto bytes = coeffTableBytes(g);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 2);
    // The grid is indexed by output and then channel, the table by 4 * channel + output: output 1
    // of channel 31 lands at byte 125. Byte 127, output 3 of the same channel, was not touched and
    // stays neutral.
    EXPECT_EQ(bytes[4 * 31 + 1], 3);
    EXPECT_EQ(bytes[127], 128);
}

// Kind 4 uses table 0 whatever the second argument is; for kinds 2 and 9 that argument is the
// table, 0 to 5. Since 0 is a valid table, an empty result is what says there is none, as for 6 or
// for kind 3.
TEST(CoeffTable, SixTablesAndNoMore) {
    EXPECT_EQ(coeffTableFor(4, 0), 0u);
    EXPECT_EQ(coeffTableFor(4, 6), 0u);
    EXPECT_EQ(coeffTableFor(2, 1), 1u);
    EXPECT_EQ(coeffTableFor(9, 5), 5u);
    EXPECT_FALSE(coeffTableFor(2, 6));
    EXPECT_FALSE(coeffTableFor(3, 0));
}

}  // namespace
}  // namespace vesk::testtool
