// Camera synchronisation: the phase arithmetic, the requests per capture mode, and the
// measurement against the simulated driver with cameras of known phases.
#include "testtool/checks/SyncRules.h"

#include "testtool/checks/tests/SwitchingFixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace vesk::testtool {
namespace {

// The results run from -156 to 157, which is 314 values for a cycle of 312, so a few phases have
// two admissible forms: 157 stays 157 although -155 is the same phase. The exact pairs therefore
// pin down which form is chosen, as in 200 - 312 = -112 and 469 - 312 = 157.
TEST(SyncRules, DifferencesAreBroughtIntoOneCycle) {
    // INT_MAX is widened before the subtraction because the difference does not fit 32 bits. That
    // last pair takes its expected value from wrapPhase itself, so it is the range and remainder
    // checks below that test it.
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 0},
        {200, -112},
        {312, 0},
        {-160, 152},
        {157, 157},
        {158, -154},
        {-156, -156},
        {-157, 155},
        {1000, 64},
        {-1000, -64},
        {624, 0},
        {469, 157},
        {std::int64_t{INT_MAX} - INT_MIN, wrapPhase(std::int64_t{INT_MAX} - INT_MIN)},
    };
    for (const auto& [raw, wrapped] : cases) {
        EXPECT_EQ(wrapPhase(raw), wrapped) << raw;
        EXPECT_GE(wrapPhase(raw), -156);
        EXPECT_LE(wrapPhase(raw), 157);
        // Wrapping may only move a value by whole cycles. A multiple of the cycle leaves remainder
        // 0 whatever its sign, so this holds for negative differences too.
        EXPECT_EQ((raw - wrapPhase(raw)) % PhaseCycle, 0) << raw;
    }
}

// The colour depends on the size of the difference and not on its sign: 0 is lime, 1 and 6 are
// yellow, 7 and beyond are red. A difference of 0 has an empty text instead of "0".
TEST(SyncRules, ColourAndTextByDifference) {
    const std::tuple<std::int32_t, SyncColour, const char*> cases[] = {
        {0, SyncColour::Lime, ""},       {1, SyncColour::Yellow, "1"},
        {6, SyncColour::Yellow, "6"},    {-6, SyncColour::Yellow, "-6"},
        {7, SyncColour::Red, "7"},       {-7, SyncColour::Red, "-7"},
        {-112, SyncColour::Red, "-112"}, {157, SyncColour::Red, "157"},
    };
    for (const auto& [d, colour, text] : cases) {
        EXPECT_EQ(syncColour(d), colour) << d;
        EXPECT_EQ(syncValueText(d), text) << d;
    }
}

// The number in brackets is the second argument plus the camera index plus one, so (4, 12) gives
// 12 + 4 + 1 = 17. The width is whole columns of 112 plus 16, with four columns even for 2 cameras
// and a fifth at 128.
TEST(SyncRules, LabelsAndFormWidth) {
    EXPECT_EQ(syncCameraLabel(0, 0), "1 (1)");
    EXPECT_EQ(syncCameraLabel(4, 12), "5 (17)");
    EXPECT_EQ(syncFormWidth(2), 4 * 112 + 16);
    EXPECT_EQ(syncFormWidth(95), 4 * 112 + 16);
    EXPECT_EQ(syncFormWidth(100), 4 * 112 + 16);
    EXPECT_EQ(syncFormWidth(128), 5 * 112 + 16);
}

TEST(SyncRules, InputWithoutSwitcherCapturesItsVideoInputs) {
    TEquipConfig config;
    // TestInput counts from 1 while Cameras and the plan's board count from 0, so input 3 uses
    // element 2. Without a switcher the requests are numbered by position, and tag and chip input
    // are equal.
    config.Cameras[2] = 5;
    TestParams params;
    params.TestInput = 3;
    params.CaptureMode[0] = 2;
    const auto plan = planSync(config, params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->board, 2);
    EXPECT_EQ(plan->cameras, 5);
    ASSERT_EQ(plan->requestCount, 5);
    for (int j = 0; j < 5; ++j) {
        const CaptureRequest& r = plan->requests[static_cast<std::size_t>(j)];
        EXPECT_EQ(r.tag, j);
        EXPECT_EQ(r.chipInput, j);
        EXPECT_EQ(r.width, 120);
        EXPECT_EQ(r.height, 90);
        EXPECT_EQ(r.syncMark, 1);
        EXPECT_EQ(r.colour, 1);
        EXPECT_EQ(r.contrast, 216);
        EXPECT_EQ(r.saturationU, 254);
        EXPECT_EQ(r.saturationV, 180);
        EXPECT_EQ(r.frameParam, 5);
    }
    // The entry after the last request stays zero, so the block holds nothing beyond requestCount.
    EXPECT_EQ(plan->requests[5].width, 0);
}

// Every switcher mode takes the input's channel-table entries; mode 11 (a Glimmar's first
// output) as well, where the original built no requests for it.
TEST(SyncRules, SwitcherModesTakeTheChannelEntries) {
    for (const std::int32_t mode : {4, 5, 7, 11, 17}) {
        TEquipConfig config;
        // Input 1 takes the first three table entries so that the plan for input 2 has to select
        // by the entry's input byte and not by position. The addresses have a gap after 0x01,
        // which tells an address apart from a running index: the third request carries 0x10, not
        // 2.
        addChannels(config, 1, ordinals(3));
        addChannels(config, 2, {0x00, 0x01, 0x10, 0x11});
        TestParams params;
        params.TestInput = 2;
        params.TestSwitcher = 1;
        params.CaptureMode[0] = mode;
        const auto plan = planSync(config, params);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->requestCount, 4) << mode;
        const std::int32_t addresses[] = {0x00, 0x01, 0x10, 0x11};
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(plan->requests[static_cast<std::size_t>(j)].tag, addresses[j]);
            EXPECT_EQ(plan->requests[static_cast<std::size_t>(j)].chipInput, addresses[j]);
        }
    }
}

TEST(SyncRules, CountsStayWithinTheBlock) {
    TEquipConfig config;
    config.Cameras[0] = 500;
    TestParams params;
    params.TestInput = 1;
    params.CaptureMode[0] = 3;
    auto plan = planSync(config, params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cameras, SyncCameraMax);
    EXPECT_EQ(plan->requestCount, SyncCameraMax);

    // More cameras counted than entries in the table: only the entries are captured.
    TEquipConfig sparse;
    addChannels(sparse, 1, ordinals(2));
    // addChannels has already counted 2 cameras; overwriting the count with 6 makes it disagree
    // with the table.
    sparse.Cameras[0] = 6;
    params.CaptureMode[0] = 7;
    plan = planSync(sparse, params);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->requestCount, 2);

    // Inputs are numbered from 1, so 0 lies below the range and 29 above it; both give an empty
    // plan.
    params.TestInput = 0;
    EXPECT_FALSE(planSync(config, params));
    params.TestInput = 29;
    EXPECT_FALSE(planSync(config, params));
}

TEST(SyncRules, FramesAreMatchedToTheirRequestByTag) {
    // The slot of a request is the camera index used by difference(), while frames arrive with the
    // tag. A frame tagged 0x11 therefore updates difference(1).
    RequestBlock<3> requests{};
    requests[0].tag = 0x10;
    requests[1].tag = 0x11;
    requests[2].tag = 0x12;
    SyncMeasure m;
    m.reset(requests);
    EXPECT_EQ(m.reference(), -1);
    // Before the first camera's frame, differences are measured from -1.
    EXPECT_TRUE(m.frame(0x12, 9));
    EXPECT_EQ(m.difference(2), 10);
    // The frame of the first request sets the reference to 100. The next one is 300 - 100 = 200
    // away, which wraps to -112.
    EXPECT_TRUE(m.frame(0x10, 100));
    EXPECT_TRUE(m.frame(0x11, 300));
    EXPECT_EQ(m.difference(1), -112);
    EXPECT_TRUE(m.frame(0x12, 106));
    EXPECT_EQ(m.difference(2), 6);
    // Tags that no request carries reach nothing, however large.
    for (const std::int32_t tag : {-1, 3, 128, 200, 0x7FFFFFFF, INT_MIN})
        EXPECT_FALSE(m.frame(tag, 50)) << tag;
    EXPECT_EQ(m.reference(), 100);
    EXPECT_EQ(m.difference(1), -112);
    EXPECT_EQ(m.difference(2), 6);
}

class SyncRun : public SwitchingFixture {
protected:
    // Polls until every camera has delivered `rounds` frames since the start, at most ten
    // seconds.
    bool measure(CameraSyncRun& run, int frames) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int seen = 0;
        // `frames` is the total over all cameras, so a caller multiplies cameras by rounds. Polls
        // that bring no frame are not counted, and running into the deadline makes the result
        // false.
        while (seen < frames && std::chrono::steady_clock::now() < end) {
            if (run.poll())
                ++seen;
        }
        return seen == frames;
    }
};

// The first camera at phase 0 and the others at known offsets from it, on an input whose
// clock runs 25 ms ahead (time stamps do not enter the phase).
TEST_F(SyncRun, ConvergesOnTheKnownPhases) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 2}
inputs:
  - index: 1
    clockOffsetMs: 25
    cameras:
      - {phase: 17}
      - {phase: 17}
      - {phase: 21}
      - {phase: 11}
      - {phase: 217}
      - {phase: 329}
      - {phase: -143}
)");
    config.Bls[1].type = 4;
    config.Cameras[1] = 7;
    shared.params.TestInput = 2;
    shared.params.CaptureMode[0] = 2;
    shared.params.CameraOffset = 4;
    const auto plan = planSync(config, shared.params);
    ASSERT_TRUE(plan);
    CameraSyncRun run(driver, shared);
    ASSERT_TRUE(run.start(*plan));
    EXPECT_EQ(shared.inputs.initialised[1], 1);
    EXPECT_EQ(shared.inputs.running[1], 1);

    // Two rounds: the first round is measured against the reference of the first frame.
    ASSERT_TRUE(measure(run, 14));
    // Phases less the reference 17, wrapped: 217 gives 200 and so -112, 329 is one full cycle away
    // and gives 0, and -143 gives -160 and so 152.
    const std::int32_t expected[] = {0, 0, 4, -6, -112, 0, 152};
    const SyncColour colours[] = {SyncColour::Lime,   SyncColour::Lime, SyncColour::Yellow,
                                  SyncColour::Yellow, SyncColour::Red,  SyncColour::Lime,
                                  SyncColour::Red};
    EXPECT_EQ(run.measure().reference(), 17);
    // Camera 1 supplies the reference, so the comparison begins with the second camera.
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(run.measure().difference(i), expected[i]) << "camera " << i + 1;
        EXPECT_EQ(syncColour(run.measure().difference(i)), colours[i]) << "camera " << i + 1;
    }

    const auto init = calls("DDLLDigInit");
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init.front(), "DDLLDigInit 1 2 0 4 1 0 -> 0");
    const auto req = calls("DDLLDigReq");
    // All seven cameras go out in a single request call. The check below compares only the start
    // of the line, up to the first request's braces.
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].rfind("DDLLDigReq 1 7 0 {tag=0 chip=0 120x90 colour=1 multi=0 part=0 "
                           "sync=1 ip=0 levels=216/254/180/0 param=5}",
                           0),
              0u)
        << req[0];

    // Set before stop() so that the 8 can be recognised in the closing initialisation line.
    shared.inputs.offArgument[1] = 8;
    run.stop();
    EXPECT_EQ(shared.inputs.running[1], 0);
    EXPECT_EQ(calls("DDLLDigReq").back(), "DDLLDigReq 1 0 0 -> 0");
    EXPECT_EQ(calls("DDLLDigInit").back(), "DDLLDigInit 1 0 0 8 0 0 -> 0");
}

// A Glimmar switcher's first output (mode 11): the cameras are its link addresses.
TEST_F(SyncRun, GlimmarCamerasByTheirAddresses) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 1}
inputs:
  - index: 0
    switcher: {code: 313}
    cameras:
      - {address: 0x00, phase: 100}
      - {address: 0x01, phase: 103}
      - {address: 0x08, phase: 90}
      - {address: 0x09, phase: 412}
)");
    config.Kms[0] = {313, 11, 0, 0, 0, 1};
    config.Bls[0] = {4, 11, {}};
    addChannels(config, 1, {0x00, 0x01, 0x08, 0x09});
    shared.params.TestInput = 1;
    shared.params.TestSwitcher = 1;
    shared.params.CaptureMode[0] = 11;
    const auto plan = planSync(config, shared.params);
    ASSERT_TRUE(plan);
    CameraSyncRun run(driver, shared);
    ASSERT_TRUE(run.start(*plan));
    // Eight frames are two rounds of four cameras. The differences follow the order of the channel
    // table, so index 2 is address 0x08 with 90 - 100 = -10, and index 3 is 412 - 100 = 312, a
    // full cycle and so 0.
    ASSERT_TRUE(measure(run, 8));
    EXPECT_EQ(run.measure().difference(1), 3);
    EXPECT_EQ(run.measure().difference(2), -10);
    EXPECT_EQ(run.measure().difference(3), 0);
    EXPECT_EQ(calls("DDLLDigInit").front(), "DDLLDigInit 0 11 1 4 1 0 -> 0");
}

TEST_F(SyncRun, FailedInitialisationCapturesNothing) {
    open(R"(
boards: {bt878: 1}
inputs:
  - {index: 0, failModes: [3]}
)");
    // The simulated input refuses mode 3, the mode chosen here, so the plan is valid and only the
    // driver call fails.
    config.Cameras[0] = 4;
    shared.params.TestInput = 1;
    shared.params.CaptureMode[0] = 3;
    const auto plan = planSync(config, shared.params);
    ASSERT_TRUE(plan);
    CameraSyncRun run(driver, shared);
    EXPECT_FALSE(run.start(*plan));
    EXPECT_EQ(shared.inputs.initialised[0], 0);
    EXPECT_FALSE(run.poll());
    EXPECT_TRUE(calls("DDLLDigReq").empty());
    // Stopping a run that never started must send nothing: the single initialisation in the log is
    // the failed attempt.
    run.stop();
    EXPECT_TRUE(calls("DDLLDigReq").empty());
    EXPECT_EQ(calls("DDLLDigInit").size(), 1u);
}

}  // namespace
}  // namespace vesk::testtool
