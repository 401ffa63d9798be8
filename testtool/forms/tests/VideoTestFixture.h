// The video test form on the main form, offscreen on the simulated driver, with a scenario
// of three Bt878 inputs.
#pragma once

#include "drivers/capture-sim/TestPattern.h"
#include "testtool/checks/tests/SetupStepsFixture.h"
#include "testtool/forms/FrameImage.h"
#include "testtool/forms/TestForm.h"
#include "testtool/forms/tests/FormFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace vesk::testtool {

// Inputs 1-3 Bt878: switcher 1 (Duvan 212) on input 1 feeds input 2 (gain 1.1) from its
// output 2; input 3 is free with six cameras, the third without signal. A frame comes at
// every poll, and the outputs' n-th frames carry the same time however long the polls of a
// loaded machine take, so the set-up matches them.
constexpr const char* Scenario = R"(
frameIntervalMs: 0
countedFrameTimes: true
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, gain: 1.1}
  - index: 2
    cameras: [{number: 11}, {number: 12}, {number: 13, signal: false}, {number: 14},
              {number: 15}, {number: 16}]
)";

inline void installation(TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
    for (int i = 0; i < 3; ++i)
        c.Bls[static_cast<std::size_t>(i)].type = 4;
    s.ScrSwitcherType[0] = 212;
    s.ScrSwitcherPort[0] = 1;
    c.Kms[0].out1 = 11;
    c.Kms[0].out2 = 21;
    c.Bls[0].link = 11;
    c.Bls[1].link = 12;
    v.cameras = {12, 0, 6};
}

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};
inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "R" << c.red << " G" << c.green << " B" << c.blue;
}

// The background of a camera's test picture, converted by the colour formula.
inline Rgb background(int camera) {
    const int y = capturesim::backgroundLuma(camera);
    const int u = 80 + (camera * 53) % 97;
    const int v = 172 - (camera * 29) % 89;
    auto k = [](int i, double f) { return static_cast<int>(std::trunc((i - 128) * f)); };
    auto clamp = [](int x) { return std::clamp(x, 0, 255); };
    return {clamp(y + k(v, 1.371)), clamp(y - k(u, 0.335) - k(v, 0.698)), clamp(y + k(u, 1.733))};
}

inline Rgb pixel(FrameImage* image, int x, int y) {
    const QRgb p = image->image().pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

class VideoTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        scenario(Scenario);
        storeConfig(installation);
    }
    void open() {
        ASSERT_TRUE(start()) << (messages().empty() ? "" : messages().front());
        reporter.clear();
    }
    // Presses `button`; `drive` runs while the form is shown modally, then the form closes.
    void whileOpen(QPushButton* button, const std::function<void(TTestForm&)>& drive) {
        TTestForm& f = forms->testForm();
        bool ran = false;
        QTimer::singleShot(0, &f, [&] {
            ran = true;
            drive(f);
            f.reject();
        });
        button->click();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(f.isVisible());
    }
    FrameImage* image(TTestForm& f, int n) {
        return f.findChild<FrameImage*>(QStringLiteral("Image%1").arg(n));
    }
    std::uint8_t storedCoeff(std::size_t table, std::size_t at) {
        ScriptedReporter quiet;
        platform::RegistryStore registry(settings.registryFolder);
        ConfigFiles files(quiet, registry);
        EXPECT_EQ(files.DoTestConfig(settings.root), ConfigFiles::Outcome::Ok);
        return files.coeffTable(table)[at];
    }
};

}  // namespace vesk::testtool
