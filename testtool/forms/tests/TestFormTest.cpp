// The video test form on the main form, offscreen on the simulated driver: the live view of
// an input's cameras with a camera without signal, a frame description that lies, and the
// channel set-up's questions and failures. (The set-up step with a known gain, which times
// frames on the steady clock, runs alone: SetupTimingTest.cpp.)
#include "testtool/forms/tests/VideoTestFixture.h"

#include <QFontMetrics>
#include <QStatusBar>

namespace vesk::testtool {
namespace {

TEST_F(VideoTest, ShowsFourCamerasOfTheInputAndACameraWithoutSignalInBlue) {
    open();
    whileOpen(form->inputTestButton(2), [&](TTestForm& f) {
        EXPECT_EQ(f.windowTitle().toStdString(), " Тест Видеобластера  3");
        EXPECT_FALSE(f.setupMode());
        EXPECT_FALSE(f.findChild<QPushButton*>("SingStart")->isVisible());
        ASSERT_TRUE(test::waitFor([&] {
            for (int n = 1; n <= 4; ++n)
                if (!image(f, n)->isVisible())
                    return false;
            return true;
        }));
        // Each picture drawn as its camera sends it, the camera without signal in blue.
        const auto drawn = [&] {
            return pixel(image(f, 1), 383, 255) == background(11) &&
                   pixel(image(f, 2), 383, 255) == background(12) &&
                   pixel(image(f, 3), 383, 255) == Rgb{0, 0, 150} &&
                   pixel(image(f, 3), 0, 100) == Rgb{0, 0, 150} &&
                   pixel(image(f, 4), 383, 255) == background(14);
        };
        EXPECT_TRUE(test::waitFor(drawn));
        EXPECT_EQ(pixel(image(f, 1), 383, 255), background(11));
        EXPECT_EQ(pixel(image(f, 2), 383, 255), background(12));
        EXPECT_EQ(pixel(image(f, 3), 383, 255), (Rgb{0, 0, 150}));
        EXPECT_EQ(pixel(image(f, 3), 0, 100), (Rgb{0, 0, 150}));
        EXPECT_EQ(pixel(image(f, 4), 383, 255), background(14));
    });
    const std::string log = calls();
    EXPECT_NE(log.find("DDLLDigInit 2 3 0 8 0 0 -> 0"), std::string::npos) << log;
    // Four requests of the six cameras, then the request stopped and the input off.
    EXPECT_NE(log.find("DDLLDigReq 2 4 0 {tag=0 chip=0 384x256 colour=1"), std::string::npos);
    EXPECT_EQ(log.find("chip=4"), std::string::npos);
    EXPECT_NE(log.find("DDLLDigReq 2 0 0 -> 0"), std::string::npos);
    EXPECT_NE(log.find("DDLLDigInit 2 0 0 8 0 0 -> 0"), std::string::npos);
    EXPECT_TRUE(reporter.shown().empty()) << messages().front();
}

TEST_F(VideoTest, AnInputThatCannotBeProgrammedIsNamed) {
    scenario(R"(
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 2, failModes: [3]}
)");
    open();
    whileOpen(form->inputTestButton(2), [&](TTestForm& f) {
        test::waitFor([] { return false; }, 100);
        EXPECT_FALSE(image(f, 1)->isVisible());
    });
    EXPECT_EQ(reporter.shown(),
              (std::vector<Message>{{"Ошибка", " Ошибка инициализации - 2", MessageIcon::Critical,
                                     MessageButtons::Ok, false}}));
}

TEST_F(VideoTest, AFrameDescriptionPastTheBufferIsReportedAndNotDrawn) {
    settings.driverLibrary = VESK_BAD_DRIVER;
    ::setenv("VESK_BAD_FRAME", "100000 100000 1 0 0", 1);
    open();
    whileOpen(form->inputTestButton(0), [&](TTestForm& f) {
        EXPECT_TRUE(test::waitFor([&] {
            return f.statusText().contains("Неверное описание кадра");
        })) << f.statusText().toStdString();
        EXPECT_TRUE(f.statusText().contains(QStringLiteral("100000 x 100000")));
        for (int n = 1; n <= 4; ++n)
            EXPECT_FALSE(image(f, n)->isVisible());
    });
    ::unsetenv("VESK_BAD_FRAME");
}

// The refusal of the widest description the driver can give is read whole in the status bar.
TEST_F(VideoTest, TheLongestRefusalFitsTheStatusBar) {
    settings.driverLibrary = VESK_BAD_DRIVER;
    ::setenv("VESK_BAD_FRAME", "2147483647 2147483647 1 0 0", 1);
    open();
    whileOpen(form->inputTestButton(0), [&](TTestForm& f) {
        ASSERT_TRUE(test::waitFor([&] { return !f.statusText().isEmpty(); }));
        EXPECT_EQ(f.statusText().toStdString(),
                  "Неверное описание кадра: 2147483647 x 2147483647 больше буфера кадра");
        const auto* bar = f.findChild<QStatusBar*>("StatusBar");
        ASSERT_NE(bar, nullptr);
        // The message is drawn inside the bar's frame, a few pixels in from each side.
        EXPECT_LT(QFontMetrics(bar->font()).horizontalAdvance(f.statusText()), bar->width() - 16);
    });
    ::unsetenv("VESK_BAD_FRAME");
}

// Frames whose tag is none of the test's requests are not drawn as some other camera.
TEST_F(VideoTest, FramesOfOtherTagsAreDroppedAndNamed) {
    scenario(R"(
frameIntervalMs: 5
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 2, cameras: 6, tagShift: 1000}
)");
    open();
    whileOpen(form->inputTestButton(2), [&](TTestForm& f) {
        EXPECT_TRUE(test::waitFor([&] {
            return f.statusText().startsWith("Неверная метка кадра");
        })) << f.statusText().toStdString();
        test::waitFor([] { return false; }, 200);
        for (int n = 1; n <= 4; ++n)
            EXPECT_FALSE(image(f, n)->isVisible()) << n;
    });
    EXPECT_TRUE(reporter.shown().empty());
}

TEST_F(VideoTest, ASetUpWithoutAStepAsksNothingAndNoKeepsTheFile) {
    open();
    whileOpen(form->setupButton(), [](TTestForm&) {});
    EXPECT_TRUE(reporter.shown().empty());

    reporter.queueAnswer(MessageResult::No);
    whileOpen(form->setupButton(),
              [](TTestForm& f) { f.findChild<QPushButton*>("SingStart")->click(); });
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(storedCoeff(1, 1), 128);
}

TEST_F(VideoTest, SetUpStepWithoutVideoNamesTheOutputsAndMovesOn) {
    scenario(R"(
frameIntervalMs: 5
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}, cameras: [{signal: false}, {}]}
)");
    open();
    whileOpen(form->setupButton(), [&](TTestForm& f) {
        f.findChild<QPushButton*>("SingStart")->click();
        EXPECT_EQ(f.statusText().toStdString(), " Выходы:  1, 2, - Нет видеосигнала");
        EXPECT_FALSE(f.findChild<QCheckBox*>("CBc0")->isChecked());
        EXPECT_EQ(f.cursor(), 1);
        EXPECT_FALSE(image(f, 1)->isVisible());
        // "Сброс" puts the cursor back.
        f.findChild<QPushButton*>("Reset")->click();
        EXPECT_EQ(f.cursor(), 0);
        EXPECT_TRUE(f.statusText().isEmpty());
    });
}

TEST_F(VideoTest, SetUpInputThatCannotBeProgrammedIsNamed) {
    scenario(R"(
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, failModes: [9]}
)");
    open();
    whileOpen(form->setupButton(), [](TTestForm&) {});
    ASSERT_FALSE(reporter.shown().empty());
    EXPECT_EQ(reporter.shown()[0].text, " Ошибка инициализации - 1");
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
}

}  // namespace
}  // namespace vesk::testtool
