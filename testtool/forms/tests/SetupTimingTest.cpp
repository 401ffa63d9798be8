// Channel set-up steps whose frames of two outputs must lie within 20 ms of each other. The
// simulated driver stamps the outputs' frames by their count since the request, so the
// matching does not depend on how long the polls take on a loaded machine.
#include "testtool/forms/tests/VideoTestFixture.h"

namespace vesk::testtool {
namespace {

TEST_F(SetupSteps, KnownGainGivesItsCoefficient) {
    // A frame at every poll; the outputs' frames, polled one after the other, carry equal
    // times.
    start(R"(
frameIntervalMs: 0
countedFrameTimes: true
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, gain: 1.1}
)");
    ASSERT_FALSE(run.programInputs());
    EXPECT_EQ(shared.inputs.initialised[0], 1);
    EXPECT_EQ(shared.inputs.initialised[1], 1);

    const ChannelSetupRun::Step step = run.start(0);
    ASSERT_EQ(step.result, 0) << step.status << step.frameError;
    EXPECT_TRUE(run.marked(0));
    const double ratio = pictureSum(1.1) / pictureSum(1.0);
    EXPECT_GT(ratio, 1.1);
    EXPECT_LT(ratio, 1.12);
    EXPECT_EQ(run.coeffs()[0][0], 128);
    EXPECT_EQ(run.coeffs()[1][0], coeffByte(ratio));
    EXPECT_EQ(run.coeffs()[1][1], 128);  // other channels untouched
    EXPECT_EQ(step.status, "1     " + ratioText(ratio) + "          ");

    // The matched frames are the channel's pictures, 384 x 256.
    const StoredFrame* main = run.matchedFrame(0);
    const StoredFrame* further = run.matchedFrame(1);
    ASSERT_TRUE(main && further);
    EXPECT_EQ(main->width, 384);
    EXPECT_EQ(main->height, 256);
    EXPECT_EQ(capturesim::readPatternNumber(main->luma, 384, 256, false), 1);
    EXPECT_EQ(capturesim::readPatternNumber(further->luma, 384, 256, false), 1);
    EXPECT_FALSE(run.matchedFrame(2));

    run.reset();
    EXPECT_FALSE(run.marked(0));
    EXPECT_EQ(run.coeffs()[1][0], 128);
}

TEST_F(VideoTest, ChannelSetUpMeasuresAKnownGainAndSavesItsCoefficient) {
    open();
    const double ratio = pictureSum(1.1) / pictureSum(1.0);
    whileOpen(form->setupButton(), [&](TTestForm& f) {
        EXPECT_TRUE(f.setupMode());
        EXPECT_EQ(f.windowTitle().toStdString(), "  Настройка каналов ");
        EXPECT_EQ(f.findChild<QLabel*>("STnc")->text().toStdString(),
                  "    1      3      5      7        9     11 ");
        EXPECT_TRUE(f.findChild<QCheckBox*>("CBc11")->isVisible());
        EXPECT_FALSE(f.findChild<QCheckBox*>("CBc12")->isVisible());
        f.findChild<QPushButton*>("SingStart")->click();
        EXPECT_EQ(f.windowTitle().toStdString(), "  Настройка каналов: канал 1");
        EXPECT_EQ(f.statusText().toStdString(), "1     " + ratioText(ratio) + "          ");
        EXPECT_TRUE(f.findChild<QCheckBox*>("CBc0")->isChecked());
        EXPECT_EQ(f.cursor(), 1);
        EXPECT_EQ(f.setupRun().coeffs()[1][0], coeffByte(ratio));
        // The matched luma frames of both outputs are shown.
        EXPECT_TRUE(image(f, 1)->isVisible());
        EXPECT_TRUE(image(f, 2)->isVisible());
        EXPECT_FALSE(image(f, 3)->isVisible());
        const int luma = capturesim::backgroundLuma(1);
        EXPECT_EQ(pixel(image(f, 1), 383, 255), (Rgb{luma, luma, luma}));
    });
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0], (Message{"Сообщение", "Применить новые коэффициенты? ",
                                            MessageIcon::Question, MessageButtons::YesNo, true}));
    // Switcher 1's table: byte 4c + o for channel c and output o.
    EXPECT_EQ(storedCoeff(1, 0), 128);
    EXPECT_EQ(storedCoeff(1, 1), coeffByte(ratio));
    EXPECT_GE(coeffByte(ratio), 148);
    EXPECT_EQ(storedCoeff(1, 5), 128);
    EXPECT_EQ(storedCoeff(0, 1), 128);
    const std::string log = calls();
    EXPECT_NE(log.find("DDLLDigInit 0 7 1 0 0 0 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("DDLLDigInit 1 9 256 0 0 0 -> 0"), std::string::npos);
    EXPECT_NE(log.find("DDLLDigInit 1 0 0 8 0 0 -> 0"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testtool
