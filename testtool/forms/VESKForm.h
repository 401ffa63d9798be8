// TVESKForm ("Тест коммутатора"): the cameras behind a switcher, captured through the board
// input linked to one of its outputs, as up to 32 small pictures; for kind-8 and kind-9
// switchers on their first output, the extra monitor outputs.
//
// Opened by the launchers with TestInput, TestSwitcher, the capture mode and the camera
// offset set. The programming and the capture are SwitcherTestRun's; the form draws the
// frames and wires the spin edits. Its timers run only while it is shown.
#pragma once

#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/FrameDisplay.h"
#include "testtool/checks/VESKRules.h"
#include "testtool/forms/TestDialog.h"
#include "testtool/forms/TestForm.h"

#include <array>
#include <string>

class QGroupBox;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTimer;

namespace vesk::testtool {

class FrameImage;

class TVESKForm : public TestDialog {
    Q_OBJECT
public:
    static constexpr int ImageCount = SwitcherPictureMax;
    static constexpr int BitmapWidth = 120;
    static constexpr int BitmapHeight = 256;

    explicit TVESKForm(TestFormServices services, QWidget* parent = nullptr);
    ~TVESKForm() override;

    FrameImage* image(int i) const { return m_images[static_cast<std::size_t>(i)]; }
    QSpinBox* extraOutputSpin(int j) const { return m_spins[static_cast<std::size_t>(j - 1)]; }
    QGroupBox* extraOutputs() const { return m_gbDopC; }
    QString statusText() const;
    const SwitcherTestRun& run() const { return m_run; }
    bool resultPolling() const;

    // One pass of the idle polling: at most one frame is drawn.
    void ApplicationEventsIdle();
    // The once-a-second result poll.
    void Timer1Timer();

private:
    void FormShow() override;
    void FormClose() override;
    void ImOut(std::int32_t kind, const SwitcherTestRun::Frame& frame);
    void spinMChange(int output, int value);
    void showStatus(const std::string& text);

    TestFormServices m_s;
    ColourTables m_tables = buildColourTables();
    SwitcherTestRun m_run;
    FrameRateCounter m_rate;
    std::int32_t m_cameraOffset = 0;
    bool m_reentry = false;
    std::string m_lastFrameError;

    std::array<FrameImage*, ImageCount> m_images{};
    QGroupBox* m_gbDopC = nullptr;
    std::array<QSpinBox*, ExtraOutputCount> m_spins{};
    QPushButton* m_ButExitTestAll = nullptr;
    QStatusBar* m_StatusBar = nullptr;
    QTimer* m_Timer1 = nullptr;
};

}  // namespace vesk::testtool
