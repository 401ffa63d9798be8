// Which test each launcher opens, for which input, and what it warns about.
#include "testtool/checks/LaunchRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

// Input 1 alone with one camera; switcher 1 (816) on input 2 with input 4 on its output 3;
// input 3 alone; input 5 the IP-camera input; switcher 2 a Glimmar 316; switcher 3 (212) on
// input 6 with input 7 on output 3 but nothing on output 2; switcher 4 a Vantor whose first
// output is free; input 9 with a damaged link word.
class Launchers : public ::testing::Test {
protected:
    // A link word is ten times the switcher plus the output: 13 is switcher 1, output 3. An output
    // word is ten times the input plus 1: 41 in the third output of switcher 1 names input 4. The
    // two have to agree for a working link. The word 75 of input 9 would mean output 5, past the
    // four outputs a switcher has.
    Launchers() {
        input(1, 1, 0, 1);
        input(2, 4, 11, 16);
        input(3, 4, 0, 4);
        input(4, 4, 13, 0);
        input(5, TypeIpInput, 0, 0);
        input(6, 4, 31, 8);
        input(7, 4, 33, 0);
        input(8, 4, 0, 4);
        input(9, 4, 75, 2);
        config.Kms[0] = {816, 21, 0, 41, 0, 2};
        config.Kms[1] = {316, 0, 0, 0, 0, 0};
        config.Kms[2] = {212, 61, 0, 71, 0, 6};
        config.Kms[3] = {416, 0, 0, 0, 0, 3};
        // The sum of the camera counts above: 1 + 16 + 4 + 8 + 4 + 2 = 35.
        config.LastCamera = 35;
        detection.BoardCount = 9;
        for (int i = 0; i < 9; ++i)
            detection.BoardType[static_cast<std::size_t>(i)] = 4;
        detection.BoardType[4] = TypeIpInput;
    }
    // Takes the one-based input number the launchers use and stores at the zero-based index.
    void input(int n, std::int32_t type, std::int32_t link, std::int32_t cameras) {
        config.Bls[static_cast<std::size_t>(n - 1)] = {type, link, {}};
        config.Cameras[static_cast<std::size_t>(n - 1)] = cameras;
    }
    // A refusal opens no form and carries a message. The ASSERT guards the dereferences below it,
    // but leaves only this helper: the calling test goes on after a failure.
    static void expectWarning(const Launch& l, const std::string& text) {
        EXPECT_EQ(l.form, TestFormKind::None);
        ASSERT_TRUE(l.message);
        EXPECT_EQ(l.message->text, text);
        EXPECT_EQ(l.message->caption, "Предупреждение");
        EXPECT_EQ(l.message->icon, MessageIcon::Warning);
        EXPECT_TRUE(l.message->systemModal);
    }

    TEquipConfig config;
    DetectionTables detection;
    // Shared by the launches within one test, so a value checked after several calls may come from
    // an earlier one.
    TestParams params;
};

TEST_F(Launchers, FurtherOutputInput) {
    expectWarning(launchSync(config, detection, 4, params),
                  "Синхронизация камер должна производиться\n по основному каналу коммутатора");

    // The same input that is refused for synchronisation may be tested. Its link 13 gives output 3
    // of a kind-8 switcher, for which the mode table below has 9 and 3.
    const Launch test = launchInputTest(config, detection, 4, params);
    EXPECT_EQ(test.form, TestFormKind::SwitcherTest);
    EXPECT_EQ(test.caption, " Тест комутатора ");
    EXPECT_EQ(params.TestInput, 4);
    EXPECT_EQ(params.TestSwitcher, 1);
    EXPECT_EQ(params.CaptureMode[0], 9);
    EXPECT_EQ(params.CaptureMode[1], 3);
    // The cameras before the switcher's first-output input 2.
    EXPECT_EQ(params.CameraOffset, 1);
}

TEST_F(Launchers, FirstOutputInput) {
    const Launch sync = launchSync(config, detection, 2, params);
    EXPECT_EQ(sync.form, TestFormKind::Sync);
    EXPECT_EQ(sync.caption, " Настройка камер, подключенных к видеобластеру 2");
    EXPECT_EQ(params.TestSwitcher, 1);
    EXPECT_EQ(params.TestSelector, 4);
    // Kind 8 on output 1 gives mode 7; the offset 1 is the single camera of input 1.
    EXPECT_EQ(params.CaptureMode[0], 7);
    EXPECT_EQ(params.CameraOffset, 1);

    EXPECT_EQ(launchInputTest(config, detection, 2, params).form, TestFormKind::SwitcherTest);
    EXPECT_EQ(params.CaptureMode[0], 7);
}

TEST_F(Launchers, InputWithoutSwitcher) {
    const Launch test = launchInputTest(config, detection, 3, params);
    EXPECT_EQ(test.form, TestFormKind::VideoTest);
    EXPECT_EQ(test.caption, " Тест Видеобластера  3");
    EXPECT_EQ(params.TestInput, 3);
    EXPECT_EQ(params.TestSelector, 4);
    EXPECT_EQ(params.CaptureMode[0], 3);
    // The cameras of inputs 1 and 2 come first: 1 + 16 = 17.
    EXPECT_EQ(params.CameraOffset, 17);

    EXPECT_EQ(launchInputTest(config, detection, 1, params).form, TestFormKind::VideoTest);
    // Without a switcher the mode follows the input type: 2 for type 1 here, 3 for type 4 above.
    EXPECT_EQ(params.CaptureMode[0], 2);  // type 1
    EXPECT_EQ(params.CameraOffset, 0);

    const Launch sync = launchSync(config, detection, 3, params);
    EXPECT_EQ(sync.form, TestFormKind::Sync);
    EXPECT_EQ(params.CaptureMode[0], 3);
}

TEST_F(Launchers, OneCameraIsTooFewToSynchronise) {
    expectWarning(launchSync(config, detection, 1, params),
                  "Количество камер должно быть 2 и более");
}

TEST_F(Launchers, IpCameraInput) {
    // Without cameras the test is declined silently, with neither form nor message, while
    // synchronisation opens the set-up program even then.
    const Launch none = launchInputTest(config, detection, 5, params);
    EXPECT_EQ(none.form, TestFormKind::None);
    EXPECT_FALSE(none.message);
    EXPECT_EQ(launchSync(config, detection, 5, params).form, TestFormKind::IpSetupProgram);

    config.Cameras[4] = 3;
    EXPECT_EQ(launchInputTest(config, detection, 5, params).form, TestFormKind::IpCameraTest);
    EXPECT_EQ(params.TestInput, 5);
}

TEST_F(Launchers, DamagedLinkWordCountsAsNoLink) {
    // Input 9 is treated like an input without a switcher instead of being looked up under
    // switcher 7.
    EXPECT_EQ(launchInputTest(config, detection, 9, params).form, TestFormKind::VideoTest);
    EXPECT_EQ(launchSync(config, detection, 9, params).form, TestFormKind::Sync);
    EXPECT_EQ(params.CaptureMode[0], 3);
    // An output word may name an input past the 28. The switcher test still opens, with offset 0,
    // as there is no such input to count the cameras before.
    config.Kms[0].out1 = 291;  // input 29
    EXPECT_EQ(launchSwitcherTest(config, 4, 1, params).form, TestFormKind::SwitcherTest);
    EXPECT_EQ(params.CameraOffset, 0);
    // Input numbers start at 1 and end at 28; 0 and 29 on either side open nothing.
    EXPECT_EQ(launchInputTest(config, detection, 0, params).form, TestFormKind::None);
    EXPECT_EQ(launchSync(config, detection, 29, params).form, TestFormKind::None);
}

TEST_F(Launchers, ChannelSetup) {
    // This launcher takes a zero-based switcher index, while TestSwitcher is one-based: index 0
    // gives switcher 1.
    const Launch l = launchChannelSetup(config, 0, params);
    EXPECT_EQ(l.form, TestFormKind::ChannelSetup);
    EXPECT_EQ(l.caption, "  Настройка каналов ");
    EXPECT_EQ(params.TestInput, 30);
    EXPECT_EQ(params.TestSwitcher, 1);
    EXPECT_EQ(params.TestSelector, 1 * 16 + 8);
    // The links are held in both directions. outputInput is indexed by output and holds input
    // numbers; inputOutput is indexed by input and holds output numbers, both indices from zero.
    // Input 6 is linked to switcher 3, so its entry stays 0 here.
    EXPECT_EQ(params.setupLinks.outputInput, (std::array<std::int32_t, 4>{2, 0, 4, 0}));
    EXPECT_EQ(params.setupLinks.inputOutput[1], 1);
    EXPECT_EQ(params.setupLinks.inputOutput[3], 3);
    EXPECT_EQ(params.setupLinks.inputOutput[5], 0);
}

TEST_F(Launchers, ChannelSetupRefusals) {
    const Launch glimmar = launchChannelSetup(config, 1, params);
    ASSERT_TRUE(glimmar.message);
    EXPECT_EQ(glimmar.message->text, "Для этого коммутатора настройка каналов не требуется");
    EXPECT_EQ(glimmar.message->caption, "Сообщение");
    EXPECT_EQ(glimmar.message->icon, MessageIcon::Information);

    // Outputs 3 and 4 do not count for a kind-2 switcher.
    expectWarning(launchChannelSetup(config, 2, params),
                  "Проверьте наличие связей коммутатора с видеобластерами");
    expectWarning(launchChannelSetup(config, 3, params),
                  "Проверьте связь 1-го выхода коммутатора с видеобластером");
    EXPECT_EQ(params.TestSelector, 4);
    EXPECT_EQ(launchChannelSetup(config, 6, params).form, TestFormKind::None);
}

TEST_F(Launchers, ConsoleTestChecksTheFirstOutputLink) {
    // Switcher numbers are one-based here, unlike in launchChannelSetup: 4 is Kms[3]. Its first
    // output is still free.
    expectWarning(launchConsoleTest(config, 4, params), "Проверьте связь с видеобластером");
    // An output word naming an input that is not linked back to the switcher.
    config.Kms[3].out1 = 81;
    expectWarning(launchConsoleTest(config, 4, params), "Проверьте связь с видеобластером");

    // Now both sides agree: output word 81 names input 8, and link 41 names switcher 4, output 1.
    config.Bls[7].link = 41;
    const Launch l = launchConsoleTest(config, 4, params);
    EXPECT_EQ(l.form, TestFormKind::ConsoleTest);
    EXPECT_EQ(params.TestInput, 8);
    EXPECT_EQ(params.TestSwitcher, 4);

    // Channel set-up needs a second linked output as well; 31 names input 3. Index 3 is the same
    // switcher 4.
    config.Kms[3].out2 = 31;
    EXPECT_EQ(launchChannelSetup(config, 3, params).form, TestFormKind::ChannelSetup);
    EXPECT_EQ(params.TestSelector, 4);
}

TEST_F(Launchers, Telemetry) {
    EXPECT_EQ(launchTelemetry(config, params).form, TestFormKind::Telemetry);
    config.LastCamera = 0;
    expectWarning(launchTelemetry(config, params), "Нет установленных камер!");
    // Put back so that the second refusal comes from the empty camera counts alone. Either
    // condition is enough to refuse.
    config.LastCamera = 35;
    config.Cameras = {};
    expectWarning(launchTelemetry(config, params), "Нет установленных камер!");
}

TEST(WatchdogBoard, FirstNumberAfterTheDIBoards) {
    // The last number of each DI board; the second argument says how many boards count. With two
    // boards the next free number is 88 + 1, with none it is 1.
    const std::array<std::int32_t, DIBoardCount> last{44, 88, 0, 0};
    EXPECT_EQ(watchdogFirstNumber(last, 2), 89);
    EXPECT_EQ(watchdogFirstNumber(last, 1), 45);
    EXPECT_EQ(watchdogFirstNumber(last, 0), 1);
}

// A switcher kind, an output digit and the four mode slots expected afterwards; -1 marks a slot
// that must not be written.
struct ModeCase {
    std::int32_t kind, digit;
    std::array<std::int32_t, 4> expected;
};

// GoogleTest allows only letters, digits and underscores in these names and requires them to be
// unique, so a kind and output pair may stand in the table only once.
std::string modeName(const ModeCase& c) {
    return "Kind" + std::to_string(c.kind) + "Output" + std::to_string(c.digit);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase; without it a failure prints raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << modeName(c);
}

class CaptureModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CaptureModes, ByKindAndOutput) {
    std::array<std::int32_t, 4> mode{-1, -1, -1, -1};
    applyCaptureMode(GetParam().kind, GetParam().digit, mode);
    EXPECT_EQ(mode, GetParam().expected);
}

// Output 1 sets only slot 0. A further output sets slot 0 to another mode and writes its own digit
// to a second slot: slot 2 for kind 2, slot 1 for kinds 3, 8 and 9, slot 3 for kind 4. Kind 1 with
// output 2, the unknown kind 5 and output 0 change nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureModes,
    ::testing::Values(ModeCase{1, 1, {4, -1, -1, -1}}, ModeCase{2, 1, {7, -1, -1, -1}},
                      ModeCase{3, 1, {11, -1, -1, -1}}, ModeCase{4, 1, {5, -1, -1, -1}},
                      ModeCase{8, 1, {7, -1, -1, -1}}, ModeCase{9, 1, {17, -1, -1, -1}},
                      ModeCase{1, 2, {-1, -1, -1, -1}}, ModeCase{2, 2, {9, -1, 2, -1}},
                      ModeCase{3, 2, {12, 2, -1, -1}}, ModeCase{4, 4, {8, -1, -1, 4}},
                      ModeCase{8, 3, {9, 3, -1, -1}}, ModeCase{9, 4, {19, 4, -1, -1}},
                      ModeCase{5, 1, {-1, -1, -1, -1}}, ModeCase{9, 0, {-1, -1, -1, -1}}),
    [](const auto& info) { return modeName(info.param); });

}  // namespace
}  // namespace vesk::testtool
