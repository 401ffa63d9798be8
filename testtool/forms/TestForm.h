// TTestForm ("Тест видео"): the live view of one board input's cameras, and the channel
// set-up of a switcher with its coefficients.
//
// Opened by the launchers with TestInput set: an input number (1..28) for the input test,
// 30 for the channel set-up (TestSwitcher, TestSelector and the set-up links then name the
// switcher). FormShow() programs the driver, FormClose() stops it; the measurement itself is
// ChannelSetupRun's, the form only wires it to its controls.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/checks/ChannelSetupRun.h"
#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/FrameDisplay.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/ConfigFiles.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"
#include "testtool/forms/TestDialog.h"

#include <array>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;

namespace vesk::testtool {

class FrameImage;

// What a test form works with, all owned by the program's context.
struct TestFormServices {
    CaptureDriver& driver;
    CaptureShared& shared;
    const TEquipConfig& config;
    const DetectionTables& detection;
    ConfigFiles& files;
    Reporter& reporter;
    Clock& clock;
};

class TTestForm : public TestDialog {
    Q_OBJECT
public:
    static constexpr int ImageCount = 4;
    static constexpr int BitmapWidth = 384;
    static constexpr int BitmapHeight = 256;

    explicit TTestForm(TestFormServices services, QWidget* parent = nullptr);
    ~TTestForm() override;

    bool setupMode() const { return m_setup; }
    // The channel under the cursor (0-based).
    int cursor() const { return m_cursor; }
    const ChannelSetupRun& setupRun() const { return m_run; }
    QString statusText() const;

    // One pass of the idle polling (the live view): at most one frame is drawn.
    void ApplicationEventsIdle();
    // The set-up's buttons.
    void SingStartClick();
    void ResetClick();
    void BMinusClick();
    void BPlusClick();

private:
    void FormShow() override;
    void FormClose() override;
    void VCInit();
    void CalibrEn(bool on);
    void ResetSC();
    void moveCursorShape();
    void ImOut(std::int32_t kind);
    void ImOutBlack(int output, const StoredFrame* frame);
    void OutError(std::int32_t board);
    void SaveCoeff();
    void hideImages(int count);
    void showStatus(const std::string& text);

    TestFormServices m_s;
    ColourTables m_tables = buildColourTables();
    ChannelSetupRun m_run;
    FrameRateCounter m_rate;
    RequestBlock<4> m_block{};
    FrameDescription m_description{};

    bool m_setup = false;
    bool m_setupRun = false;  // ">" was pressed in this set-up
    bool m_reentry = false;
    std::int32_t m_board = 0;
    int m_cursor = 0;
    std::string m_lastFrameError;

    std::array<FrameImage*, ImageCount> m_images{};
    std::array<QFrame*, ImageCount> m_bevels{};
    std::array<QCheckBox*, SetupChannelMax> m_marks{};
    QLabel* m_STnc = nullptr;
    QFrame* m_ShKurs = nullptr;
    QPushButton* m_SingStart = nullptr;
    QPushButton* m_Reset = nullptr;
    QPushButton* m_BMinus = nullptr;
    QPushButton* m_BPlus = nullptr;
    QPushButton* m_ButExit = nullptr;
    QStatusBar* m_StatusBar = nullptr;
};

}  // namespace vesk::testtool
