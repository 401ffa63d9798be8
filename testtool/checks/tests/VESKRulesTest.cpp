// The switcher test against the simulated driver: every switcher kind, on its first output
// and on a further output, shows the cameras it switches to; the extra monitor outputs; the
// caps and the failures.
#include "testtool/checks/VESKRules.h"

#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/LaunchRules.h"
#include "testtool/checks/tests/SwitchingFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk::testtool {
namespace {

// One row of the switcher table. mainMode is read only when digit is above 1, so the rows for a
// first output leave it 0.
struct KindCase {
    std::int32_t code;
    std::int32_t digit;     // output of the tested input
    std::int32_t mode;      // its capture mode
    std::int32_t mainMode;  // the main input's, for a further output
    std::int32_t boardKind = KindBt878;
};

// Used as the gtest parameter name, so it may hold only letters, digits and underscores and must
// be unique. 212 on output 1 occurs with both board kinds; the Tw suffix keeps the two apart.
std::string caseName(const KindCase& c) {
    return "Code" + std::to_string(c.code) + "Output" + std::to_string(c.digit) +
           (c.boardKind == KindTw ? "Tw" : "");
}

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << caseName(c);
}

class SwitcherKinds : public SwitchingFixture, public ::testing::WithParamInterface<KindCase> {};

// Switcher 1 on input 1 (its first output); input 2 on the tested further output. The
// switcher's six cameras sit at addresses 0, 1, 2, 8, 9, 10 with numbers 41..46.
TEST_P(SwitcherKinds, PicturesShowTheCamerasSwitchedTo) {
    const KindCase& c = GetParam();
    const bool tw = c.boardKind == KindTw;
    open(std::string("frameIntervalMs: 0\nboards: {") + (tw ? "tw: 2" : "bt878: 2") + R"(}
inputs:
  - index: 0
    switcher: {code: )" +
         std::to_string(c.code) + R"(}
    cameras:
      - {address: 0, number: 41}
      - {address: 1, number: 42}
      - {address: 2, number: 43}
      - {address: 8, number: 44}
      - {address: 9, number: 45}
      - {address: 10, number: 46}
)");
    config.Kms[0] = {c.code, 11, 0, 0, 0, 7};
    config.Bls[0] = {tw ? 49 : 4, 11, {}};
    addChannels(config, 1, {0, 1, 2, 8, 9, 10});
    std::int32_t tested = 1;
    if (c.digit > 1) {
        tested = 2;
        // In Bls the tens give the switcher and the units its output: digit 3 makes 13, output 3
        // of switcher 1. The switcher's own word for that output gets 21, which points back to
        // input 2. Index digit - 2 picks out2 for 2 and out4 for 4.
        config.Bls[1] = {tw ? 49 : 4, 10 + c.digit, {}};
        std::int32_t* words[] = {&config.Kms[0].out2, &config.Kms[0].out3, &config.Kms[0].out4};
        *words[c.digit - 2] = 21;
    }
    // The launch fills shared.params, from which the plan is made, so it has to run first. The
    // mode is found at index 0 even when input 2 is tested.
    const Launch launch = launchInputTest(config, {}, tested, shared.params);
    ASSERT_EQ(launch.form, TestFormKind::SwitcherTest) << caseName(c);
    ASSERT_EQ(shared.params.CaptureMode[0], c.mode) << caseName(c);

    const auto plan = planSwitcherTest(config, shared.params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->requestCount, 6);
    SwitcherTestRun run(driver, shared);
    ASSERT_TRUE(run.start(*plan)) << caseName(c);

    const auto init = calls("DDLLDigInit");
    if (c.digit == 1) {
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0], "DDLLDigInit 0 " + std::to_string(c.mode) + " 7 0 0 0 -> 0");
        EXPECT_EQ(shared.inputs.initialised[0], 1);
    } else {
        // A further output takes two calls in this order: first the input on output 1, with its
        // own mode and the 7 from Kms, then the tested input. For output 3 the latter gets (3 - 1)
        // << 8 = 512.
        ASSERT_EQ(init.size(), 2u);
        EXPECT_EQ(init[0], "DDLLDigInit 0 " + std::to_string(c.mainMode) + " 7 0 0 0 -> 0");
        // p: the output index (digit - 1) in bits 8..15, the main board in bits 0..7.
        EXPECT_EQ(init[1], "DDLLDigInit 1 " + std::to_string(c.mode) + " " +
                               std::to_string((c.digit - 1) << 8) + " 0 0 0 -> 0");
        EXPECT_EQ(shared.inputs.initialised[0], 1);
        EXPECT_EQ(shared.inputs.initialised[1], 1);
    }
    EXPECT_EQ(shared.inputs.running[static_cast<std::size_t>(tested - 1)], 1);

    std::map<std::int32_t, std::int32_t> shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A poll can come back without a frame, so the loop runs until six pictures were seen or ten
    // seconds have passed. After a timeout the map lacks entries and the comparison below fails.
    while (shown.size() < 6 && std::chrono::steady_clock::now() < end) {
        const auto frame = run.poll(c.boardKind);
        if (!frame)
            continue;
        ASSERT_TRUE(frame->check.frame) << frame->check.error;
        shown[frame->picture] = cameraShown(frame->check);
    }
    // Pictures are numbered by their place in the channel list, not by address: the camera at
    // address 8 is picture 3 and shows 44.
    const std::map<std::int32_t, std::int32_t> expected = {{0, 41}, {1, 42}, {2, 43},
                                                           {3, 44}, {4, 45}, {5, 46}};
    EXPECT_EQ(shown, expected) << caseName(c);
    for (int p = 0; p < 6; ++p)
        EXPECT_GE(run.framesOf(p), 1);

    run.pollResult();
    EXPECT_EQ(calls("DDLLGetResult").back(), "DDLLGetResult 0 -> 0");
    run.stop();
    EXPECT_EQ(calls("DDLLDigReq").back(), "DDLLDigReq " + std::to_string(tested - 1) + " 0 0 -> 0");
    // The inputs stay programmed.
    EXPECT_EQ(calls("DDLLDigInit").size(), init.size());
}

// The main input's mode can depend on the tested output: 416 tested on output 1 gives that input
// mode 5, but tested on output 3 it gives it 6 and the tested input 8. The Tw rows expect the same
// modes as their Bt878 twins.
INSTANTIATE_TEST_SUITE_P(EveryKind, SwitcherKinds,
                         ::testing::Values(KindCase{108, 1, 4, 0}, KindCase{212, 1, 7, 0},
                                           KindCase{212, 2, 9, 7}, KindCase{313, 1, 11, 0},
                                           KindCase{313, 2, 12, 11}, KindCase{416, 1, 5, 0},
                                           KindCase{416, 3, 8, 6}, KindCase{824, 1, 7, 0},
                                           KindCase{824, 4, 9, 7}, KindCase{925, 1, 17, 0},
                                           KindCase{925, 2, 19, 17}, KindCase{212, 1, 7, 0, KindTw},
                                           KindCase{925, 2, 19, 17, KindTw}),
                         [](const auto& info) { return caseName(info.param); });

// The spin value is cut to the number of cameras, then both numbers change from counting at 1 to
// counting at 0. Spin 0, an output outside 1 to 4 or no cameras at all gives no command.
TEST(SwitcherRules, ExtraOutputCommands) {
    // Spin 2 at 30 with 16 cameras selects camera 16 for extra output 2.
    EXPECT_EQ(extraOutputCommand(2, 30, 16), (SwitcherCommand{15, 1}));
    EXPECT_EQ(extraOutputCommand(1, 1, 16), (SwitcherCommand{0, 0}));
    EXPECT_EQ(extraOutputCommand(4, 5, 16), (SwitcherCommand{4, 3}));
    // No camera to put there: nothing, never camera -1.
    EXPECT_FALSE(extraOutputCommand(1, 1, 0));
    EXPECT_FALSE(extraOutputCommand(1, 0, 16));
    EXPECT_FALSE(extraOutputCommand(0, 3, 16));
    EXPECT_FALSE(extraOutputCommand(5, 3, 16));
}

// The input and the wiring are the same in each row, so code and mode alone decide: 824 has the
// extra outputs with 7 but not with 9, the mode of a further output. 212 shares mode 7 and still
// gets none.
TEST(SwitcherRules, ExtraOutputsOnlyForKinds8And9OnTheirFirstOutput) {
    const std::tuple<std::int32_t, std::int32_t, bool> cases[] = {
        {824, 7, true},   {816, 7, true},  {925, 17, true}, {824, 9, false},
        {925, 19, false}, {212, 7, false}, {416, 5, false}, {313, 11, false},
    };
    for (const auto& [code, mode, extra] : cases) {
        TEquipConfig config;
        config.Kms[0] = {code, 11, 21, 0, 0, 1};
        config.Bls[0] = {4, 11, {}};
        config.Bls[1] = {4, 12, {}};
        addChannels(config, 1, ordinals(3));
        TestParams params;
        params.TestInput = 1;
        params.TestSwitcher = 1;
        params.CaptureMode[0] = mode;
        const auto plan = planSwitcherTest(config, params);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->extraOutputs, extra) << code << " mode " << mode;
    }
}

TEST(SwitcherRules, RequestsAreCappedAtTheirBlock) {
    TEquipConfig config;
    config.Kms[0] = {212, 11, 21, 0, 0, 1};
    config.Bls[0] = {4, 11, {}};
    config.Bls[1] = {4, 12, {}};
    addChannels(config, 1, ordinals(40));
    TestParams params;
    params.TestInput = 1;
    params.TestSwitcher = 1;
    params.CaptureMode[0] = 7;
    auto plan = planSwitcherTest(config, params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->requestCount, SwitcherPictureMax);
    EXPECT_EQ(plan->requests[31].tag, 31);
    EXPECT_EQ(plan->requests[31].chipInput, 31);

    // A further output takes the main input's entries, capped the same way.
    params.TestInput = 2;
    params.CaptureMode[0] = 9;
    plan = planSwitcherTest(config, params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->requestCount, SwitcherPictureMax);
    EXPECT_EQ(plan->resultBoard, 0);
    // CaptureMode[0] now holds the tested input's 9, so the main input's mode is derived from the
    // switcher code: board 0 gets 7 and the 1 from Kms, then board 1 gets 9 and 256 for output 2.
    EXPECT_EQ(plan->programming, (std::vector<DigInitCall>{{0, 7, 1}, {1, 9, (1 << 8) | 0}}));

    // A further output whose switcher feeds no input on its first output cannot be programmed.
    config.Kms[0].out1 = 0;
    // Without an input on the first output there is still a plan, marked as not programmable; a
    // switcher without an entry gives no plan. A caller has to check both.
    plan = planSwitcherTest(config, params);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->programmable);
    params.TestSwitcher = 7;
    EXPECT_FALSE(planSwitcherTest(config, params));
}

class SwitcherRun : public SwitchingFixture {};

TEST_F(SwitcherRun, ExtraMonitorOutputs) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 816}}
)");
    config.Kms[0] = {816, 11, 0, 0, 0, 1};
    config.Bls[0] = {4, 11, {}};
    addChannels(config, 1, ordinals(16));
    const Launch launch = launchInputTest(config, {}, 1, shared.params);
    ASSERT_EQ(launch.form, TestFormKind::SwitcherTest);
    const auto plan = planSwitcherTest(config, shared.params);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->extraOutputs);
    EXPECT_EQ(plan->cameras, 16);
    SwitcherTestRun run(driver, shared);
    ASSERT_TRUE(run.start(*plan));
    // Every extra output starts on the first camera.
    EXPECT_EQ(
        calls("DDLLBtMessage"),
        (std::vector<std::string>{"DDLLBtMessage 0 0 0 1 -> 0", "DDLLBtMessage 0 0 1 1 -> 0",
                                  "DDLLBtMessage 0 0 2 1 -> 0", "DDLLBtMessage 0 0 3 1 -> 0"}));
    run.setExtraOutput(2, 30);
    run.setExtraOutput(4, 7);
    // The log still holds the four commands sent by start, so the new ones are at 4 and 5. Spin 7
    // on output 4 becomes camera 6 on output 3.
    const auto sent = calls("DDLLBtMessage");
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4], "DDLLBtMessage 0 15 1 1 -> 0");
    EXPECT_EQ(sent[5], "DDLLBtMessage 0 6 3 1 -> 0");
}

TEST_F(SwitcherRun, NoCamerasSendsNoSwitchCommand) {
    open(R"(
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 824}}
)");
    config.Kms[0] = {824, 11, 0, 0, 0, 1};
    config.Bls[0] = {4, 11, {}};
    shared.params.TestInput = 1;
    shared.params.TestSwitcher = 1;
    shared.params.CaptureMode[0] = 7;
    // No channels were added, so there is no first camera to put on the outputs. Start must still
    // succeed, but without the four commands this kind sends when it has cameras.
    const auto plan = planSwitcherTest(config, shared.params);
    ASSERT_TRUE(plan);
    SwitcherTestRun run(driver, shared);
    ASSERT_TRUE(run.start(*plan));
    run.setExtraOutput(1, 1);
    EXPECT_TRUE(calls("DDLLBtMessage").empty());
}

// Input 2 is tested, but the failing mode 17 belongs to the input on the first output, which is
// programmed first. That failure must end the start before input 2 is touched, hence a single
// DDLLDigInit, with result 1.
TEST_F(SwitcherRun, FailedProgrammingStopsAndStartsNothing) {
    open(R"(
boards: {bt878: 2}
inputs:
  - {index: 0, switcher: {code: 925}, failModes: [17]}
)");
    config.Kms[0] = {925, 11, 21, 0, 0, 1};
    config.Bls[0] = {4, 11, {}};
    config.Bls[1] = {4, 12, {}};
    addChannels(config, 1, ordinals(4));
    shared.inputs.initialised[0] = 1;
    const Launch launch = launchInputTest(config, {}, 2, shared.params);
    ASSERT_EQ(launch.form, TestFormKind::SwitcherTest);
    const auto plan = planSwitcherTest(config, shared.params);
    ASSERT_TRUE(plan);
    SwitcherTestRun run(driver, shared);
    shared.inputs.running[1] = 1;  // left by an earlier test
    EXPECT_FALSE(run.start(*plan));
    EXPECT_EQ(shared.inputs.initialised[0], 0);
    EXPECT_EQ(calls("DDLLDigInit"), std::vector<std::string>{"DDLLDigInit 0 17 1 0 0 0 -> 1"});
    EXPECT_TRUE(calls("DDLLDigReq").empty());
    // The stale running flag of input 2 must not make stop send a request for a capture this run
    // never started.
    run.stop();
    EXPECT_TRUE(calls("DDLLDigReq").empty());
}

}  // namespace
}  // namespace vesk::testtool
