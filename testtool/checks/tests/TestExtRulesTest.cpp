// The extended switcher test: console keys and spin edits as rules, and a Vantor switcher
// with its console on the simulated driver, whose pressed keys switch the outputs.
#include "testtool/checks/TestExtRules.h"

#include "testtool/checks/tests/SwitchingFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk::testtool {
namespace {

// Key code of field f (0..2 for outputs 1..3) and key k.
constexpr std::int32_t key(std::int32_t f, std::int32_t k) {
    return f << 4 | k;
}

TEST(ConsoleKeys, DigitsKeepTheLastTwoAndConfirmTakesACamera) {
    ConsoleState s;
    s.show(24);
    for (const std::int32_t k : {1, 2, 3}) {
        const auto e = s.key(key(1, k));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->output, 2);
        EXPECT_TRUE(e->numberChanged);
        EXPECT_FALSE(e->spinValue);
    }
    EXPECT_EQ(s.numberText(2), "23");
    EXPECT_EQ(s.numberText(1), "");
    auto e = s.key(key(1, 10));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->spinValue, 23);
    EXPECT_FALSE(e->switchCamera);  // the spin edit's change sends it
    EXPECT_EQ(s.numberText(2), "");
    EXPECT_EQ(s.selected(2), 22);
    EXPECT_EQ(s.current(2), 23);

    // A number beyond the cameras is dropped; the field is emptied all the same.
    s.show(16);
    s.key(key(0, 2));
    s.key(key(0, 5));
    e = s.key(key(0, 10));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->spinValue);
    EXPECT_EQ(s.numberText(1), "");
    // Confirming an empty field takes nothing; key 15 types a 0.
    e = s.key(key(0, 10));
    EXPECT_FALSE(e->spinValue);
    s.key(key(0, 15));
    EXPECT_EQ(s.numberText(1), "0");
    s.key(key(0, 7));
    EXPECT_EQ(s.numberText(1), "7");
    e = s.key(key(0, 10));
    EXPECT_EQ(e->spinValue, 7);
}

TEST(ConsoleKeys, PreviousAndNextWrapAround) {
    ConsoleState s;
    s.show(16);
    auto e = s.key(key(0, 13));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->spinValue, 16);
    EXPECT_EQ(e->switchCamera, 16);
    EXPECT_EQ(e->picture, ConsolePicture::Previous);
    e = s.key(key(0, 14));
    EXPECT_EQ(e->switchCamera, 1);
    EXPECT_EQ(e->picture, ConsolePicture::Next);
    e = s.key(key(0, 14));
    EXPECT_EQ(e->switchCamera, 2);
    e = s.key(key(2, 13));
    EXPECT_EQ(e->output, 3);
    EXPECT_EQ(e->switchCamera, 16);
    EXPECT_EQ(s.selected(3), 15);
    EXPECT_EQ(s.selected(1), 1);
}

TEST(ConsoleKeys, OtherKeysAndFields) {
    ConsoleState s;
    s.show(8);
    auto e = s.key(key(1, 12));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->picture, ConsolePicture::Key12);
    EXPECT_FALSE(e->spinValue);
    e = s.key(key(1, 11));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->picture);
    EXPECT_FALSE(e->numberChanged);
    for (const std::int32_t code : {key(3, 14), key(4, 1), key(15, 10), 0x3F})
        EXPECT_FALSE(s.key(code)) << code;
    EXPECT_EQ(s.selected(1), 0);
}

TEST(ConsoleKeys, NoCamerasSwitchNothing) {
    ConsoleState s;
    s.show(0);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(s.selected(j), -1);
    for (const std::int32_t k : {13, 14}) {
        const auto e = s.key(key(0, k));
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->picture);
        EXPECT_FALSE(e->spinValue);
        EXPECT_FALSE(e->switchCamera);
    }
    s.key(key(0, 1));
    EXPECT_FALSE(s.key(key(0, 10))->spinValue);
}

TEST(ConsoleKeys, SpinEditsChooseImagesAndSwitchOutputs) {
    ConsoleState s;
    s.show(8);
    EXPECT_FALSE(s.spinChanged(0, 5));  // the main output's picture only
    EXPECT_EQ(s.selected(0), 4);
    EXPECT_EQ(s.spinChanged(3, 5), 5);
    EXPECT_EQ(s.selected(3), 4);
    EXPECT_FALSE(s.spinChanged(2, 0));
    EXPECT_EQ(s.selected(2), -1);
}

class ConsoleRun : public SwitchingFixture {
protected:
    // What the form does with an effect: spin edits that change send their command, keys 13
    // and 14 send theirs once more.
    void apply(const ConsoleEffect& e) {
        if (e.spinValue && spins[e.output] != *e.spinValue) {
            spins[e.output] = *e.spinValue;
            if (const auto camera = state.spinChanged(e.output, *e.spinValue))
                run.switchOutput(*camera, e.output);
        }
        if (e.switchCamera)
            run.switchOutput(*e.switchCamera, e.output);
        if (e.picture && *e.picture != ConsolePicture::Rest)
            run.keyShown();
    }

    ManualClock clock;
    ConsoleState state;
    ConsoleTestRun run{driver, shared, clock};
    std::map<std::int32_t, std::int32_t> spins{{0, 1}, {1, 1}, {2, 1}, {3, 1}};
};

TEST_F(ConsoleRun, PressedKeysSwitchTheOutputsAndThePicturesFollow) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 1}
inputs:
  - index: 0
    switcher: {code: 416, console: [0x05, 0x0A, 0x2E, 0x12, 0x13, 0x1A, 0x1D, 0x3E, 0x1C]}
)");
    state.show(16);
    ASSERT_TRUE(run.start(0, 3, 16));
    EXPECT_EQ(shared.inputs.initialised[0], 1);
    EXPECT_EQ(calls("DDLLDigInit"), std::vector<std::string>{"DDLLDigInit 0 5 3 0 0 0 -> 0"});
    const auto req = calls("DDLLDigReq");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].rfind("DDLLDigReq 0 16 0 {tag=0 chip=0 120x256 colour=1 multi=0 part=0 "
                           "sync=1 ip=0 levels=216/254/180/0 param=5}",
                           0),
              0u);

    std::vector<std::int32_t> keys;
    for (int i = 0; i < 12; ++i) {
        if (const auto code = run.pollConsole()) {
            keys.push_back(*code);
            if (const auto e = state.key(*code))
                apply(*e);
        }
        // Polls closer than 10 ms apart do not reach the console.
        EXPECT_FALSE(run.pollConsole());
        clock.advance(std::chrono::milliseconds(11));
    }
    EXPECT_EQ(keys,
              (std::vector<std::int32_t>{0x05, 0x0A, 0x2E, 0x12, 0x13, 0x1A, 0x1D, 0x3E, 0x1C}));
    std::vector<std::string> switches;
    for (const std::string& line : calls("DDLLBtMessage"))
        if (line.rfind("DDLLBtMessage 0 0 0 1 -> ", 0) != 0)  // not a console poll
            switches.push_back(line);
    EXPECT_EQ(switches, (std::vector<std::string>{
                            // every output starts on camera 1
                            "DDLLBtMessage 0 0 1 1 -> 0", "DDLLBtMessage 0 0 2 1 -> 0",
                            "DDLLBtMessage 0 0 3 1 -> 0",
                            // 5, confirm: camera 5 on output 1
                            "DDLLBtMessage 0 4 1 1 -> 0",
                            // next on output 3: by the spin edit and by the key
                            "DDLLBtMessage 0 1 3 1 -> 0", "DDLLBtMessage 0 1 3 1 -> 0",
                            // 23 on a switcher of 16 is dropped; previous on output 2
                            "DDLLBtMessage 0 15 2 1 -> 0", "DDLLBtMessage 0 15 2 1 -> 0"}));
    EXPECT_EQ(state.selected(1), 4);
    EXPECT_EQ(state.selected(2), 15);
    EXPECT_EQ(state.selected(3), 1);

    // Key 12 was the last picture key: its picture falls back, once.
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(run.pictureFallbackDue());
    EXPECT_FALSE(run.pictureFallbackDue());
    run.keyShown();
    clock.advance(ConsoleTestRun::PictureHold);
    EXPECT_FALSE(run.pictureFallbackDue());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(run.pictureFallbackDue());

    // Each image sees the camera chosen for it.
    std::map<std::int32_t, std::int32_t> shownByTag;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shownByTag.size() < 16 && std::chrono::steady_clock::now() < end)
        if (const auto check = run.pollFrame()) {
            ASSERT_TRUE(check->frame) << check->error;
            shownByTag[check->frame->tag] = cameraShown(*check);
        }
    ASSERT_EQ(shownByTag.size(), 16u);
    const std::int32_t expected[] = {1, 5, 16, 2};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(shownByTag[state.selected(j)], expected[j]) << "image " << j;

    shared.inputs.offArgument[0] = 8;
    run.stop();
    EXPECT_EQ(calls("DDLLDigReq").back(), "DDLLDigReq 0 0 0 -> 0");
    EXPECT_EQ(calls("DDLLDigInit").back(), "DDLLDigInit 0 0 0 8 0 0 -> 0");
}

TEST_F(ConsoleRun, MoreCamerasThanTheBlockCapturesThirtyTwo) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 448}}
)");
    ASSERT_TRUE(run.start(0, 1, 48));
    EXPECT_EQ(shared.inputs.requestCount[0], ConsoleRequestMax);
    EXPECT_EQ(calls("DDLLDigReq")[0].rfind("DDLLDigReq 0 32 0 ", 0), 0u);
}

TEST_F(ConsoleRun, FailedInitialisation) {
    open(R"(
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 416}, failModes: [5]}
)");
    shared.inputs.running[0] = 1;  // left by an earlier test
    EXPECT_FALSE(run.start(0, 1, 16));
    EXPECT_EQ(shared.inputs.initialised[0], 0);
    run.stop();
    EXPECT_TRUE(calls("DDLLDigReq").empty());
    EXPECT_EQ(calls("DDLLDigInit").size(), 1u);
    EXPECT_TRUE(calls("DDLLBtMessage").empty());
}

}  // namespace
}  // namespace vesk::testtool
