// TSyncForm ("Синхр.камер"): how far each camera of a board input is from the first camera
// in frame timing, as a coloured square and a number per camera, so that the installer can
// bring them into line.
//
// Opened by the launchers' "синхр" with TestInput, TestSwitcher, the capture mode and the
// camera offset set. The measurement is CameraSyncRun's; the form shows it. Its polling runs
// only while it is shown.
#pragma once

#include "testtool/checks/SyncRules.h"
#include "testtool/forms/TestDialog.h"
#include "testtool/forms/TestForm.h"

#include <array>

class QFrame;
class QLabel;
class QStatusBar;

namespace vesk::testtool {

class TSyncForm : public TestDialog {
    Q_OBJECT
public:
    explicit TSyncForm(TestFormServices services, QWidget* parent = nullptr);
    ~TSyncForm() override;

    QLabel* numberLabel(int camera) const { return m_numbers[static_cast<std::size_t>(camera)]; }
    QFrame* square(int camera) const { return m_squares[static_cast<std::size_t>(camera)]; }
    QLabel* valueLabel(int camera) const { return m_values[static_cast<std::size_t>(camera)]; }
    QStatusBar* statusBar() const { return m_StatusBar1; }
    const CameraSyncRun& run() const { return m_run; }

    // One idle pass: one poll of the driver, then the squares repainted.
    void OnId();

private:
    void OnShowForm();
    void OnCloseForm();
    void FormShow() override { OnShowForm(); }
    void FormClose() override { OnCloseForm(); }
    void paintSquares();

    TestFormServices m_s;
    CameraSyncRun m_run;
    bool m_reentry = false;

    std::array<QLabel*, SyncCameraMax> m_numbers{};
    std::array<QFrame*, SyncCameraMax> m_squares{};
    std::array<QLabel*, SyncCameraMax> m_values{};
    QStatusBar* m_StatusBar1 = nullptr;
};

}  // namespace vesk::testtool
