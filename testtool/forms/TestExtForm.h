// TTestExtForm ("Расширенный тест коммутатора Vantor"): a Vantor switcher with its console.
// The cameras of the input on the switcher's first output are captured; image 0 shows the
// camera chosen for the main output, images 1..3 those switched to outputs 1..3 by the spin
// edits or by the console's keys, which the form reads through the board.
//
// The key rules are ConsoleState's, the capture ConsoleTestRun's; the form wires them to its
// controls. Its polling runs only while it is shown.
#pragma once

#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/TestExtRules.h"
#include "testtool/forms/TestDialog.h"
#include "testtool/forms/TestForm.h"

#include <QPixmap>

#include <array>

class QLabel;
class QPushButton;
class QSpinBox;

namespace vesk::testtool {

class FrameImage;

class TTestExtForm : public TestDialog {
    Q_OBJECT
public:
    static constexpr int BitmapWidth = 120;
    static constexpr int BitmapHeight = 256;

    explicit TTestExtForm(TestFormServices services, QWidget* parent = nullptr);
    ~TTestExtForm() override;

    FrameImage* image(int j) const { return m_images[static_cast<std::size_t>(j)]; }
    QSpinBox* edit(int j) const { return m_edits[static_cast<std::size_t>(j)]; }
    QLabel* numText(int output) const { return m_numTexts[static_cast<std::size_t>(output - 1)]; }
    // Why the last frame that was not drawn was refused; empty while frames are drawn.
    QString statusText() const;
    // The picture console image `output` (1..3) shows.
    ConsolePicture consolePicture(int output) const {
        return m_shownPicture[static_cast<std::size_t>(output - 1)];
    }
    const ConsoleState& state() const { return m_state; }

    // One idle pass: the console, the key pictures, one frame.
    void ApplicationEventsIdle();
    // TTestExtForm::DoConsoleKey.
    void DoConsoleKey(std::int32_t code);

private:
    void FormShow() override;
    void FormClose() override;
    void Edit1Change(int j, int value);
    void ImOut(std::int32_t kind, const FrameView& frame);
    void showPicture(int output, ConsolePicture picture);

    TestFormServices m_s;
    ColourTables m_tables = buildColourTables();
    ConsoleState m_state;
    ConsoleTestRun m_run;
    bool m_reentry = false;
    std::string m_lastFrameError;

    std::array<FrameImage*, ConsoleImages> m_images{};
    std::array<QSpinBox*, ConsoleImages> m_edits{};
    std::array<QLabel*, 3> m_mImages{};
    std::array<QLabel*, 3> m_numTexts{};
    QLabel* m_StatusBar = nullptr;
    std::array<ConsolePicture, 3> m_shownPicture{};
    std::array<QPixmap, 4> m_imageList;
    QPushButton* m_AlarmBtn = nullptr;
};

}  // namespace vesk::testtool
