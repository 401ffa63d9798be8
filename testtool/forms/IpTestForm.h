// TIPTestForm ("Тест IP-камер"): the live pictures of the installation's IP cameras, up to
// 32 at a time, so that the installer sees that every camera delivers video.
//
// Showing reopens the capture driver, lays out the pictures and builds the requests; a second
// later the capture of every input with cameras starts, and the idle polling takes the inputs
// in turn. A camera whose picture has not come for more than three seconds (a stream that
// stopped, or frames without signal) is named in the status bar and its caption says so.
#pragma once

#include "testtool/checks/FrameDisplay.h"
#include "testtool/checks/IpTestRules.h"
#include "testtool/forms/TelemetryForm.h"

#include <QDialog>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QStatusBar;
class QTimer;

namespace vesk::testtool {

class FrameImage;

// Seconds without a picture after which a camera counts as without video.
inline constexpr std::chrono::seconds IpStallTime{3};

class TIPTestForm : public QDialog {
    Q_OBJECT
public:
    // `reopenDriver` closes and opens the capture driver again (DDLLClose, DDLLInit, DDLLOpen).
    TIPTestForm(LiveFormServices services, std::function<void()> reopenDriver,
                QWidget* parent = nullptr);
    ~TIPTestForm() override;

    void Timer1Timer();
    void ApplicationEvents1Idle();
    // The check for cameras without pictures (every second once the capture runs).
    void checkStalled();

    std::int32_t cameraCount() const { return m_count; }
    std::int32_t firstCamera() const { return m_first; }
    bool started() const { return m_started; }
    int framesOf(int image) const { return m_frames.at(static_cast<std::size_t>(image)); }
    int framesReceived() const { return m_received; }
    int framesOutOfRange() const { return m_outOfRange; }
    // The cameras counted as without video, and those whose frames were refused, by number.
    const std::vector<std::int32_t>& stalled() const { return m_report.withoutVideo; }
    const std::vector<std::int32_t>& refused() const { return m_report.refused; }
    FrameImage* image(int j) const { return m_images.at(static_cast<std::size_t>(j)); }
    QLabel* caption(int j) const { return m_labels.at(static_cast<std::size_t>(j)); }
    QStatusBar* StatusBar1() const { return m_StatusBar1; }
    QString videoReport() const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormClose();
    void ImOut(int index);
    void layOut();
    // Shows why a frame was not drawn, once until the reason changes.
    void showFrameError(const std::string& text);

    LiveFormServices m_s;
    std::function<void()> m_reopen;
    ColourTables m_tables = buildColourTables();
    FrameDescription m_description{};
    FrameRateCounter m_rate;

    std::int32_t m_count = 0;
    std::int32_t m_first = 0;
    IpGroups m_groups;
    std::vector<CaptureRequest> m_requests;
    std::array<bool, IpGroupCount> m_initialised{};
    std::array<bool, IpGroupCount> m_running{};
    bool m_started = false;
    bool m_reentry = false;
    IpPollCursor m_cursor;
    int m_received = 0;
    int m_outOfRange = 0;
    std::array<int, IpImageCount> m_frames{};
    std::array<std::chrono::steady_clock::time_point, IpImageCount> m_lastPicture{};
    // When a frame of the camera was last refused (its description, not its signal).
    std::array<std::optional<std::chrono::steady_clock::time_point>, IpImageCount> m_lastRefused{};
    IpVideoReport m_report;
    std::string m_lastFrameError;

    std::array<FrameImage*, IpImageCount> m_images{};
    std::array<QFrame*, IpImageCount> m_bevels{};
    std::array<QLabel*, IpImageCount> m_labels{};
    QStatusBar* m_StatusBar1 = nullptr;
    QLabel* m_reportLabel = nullptr;
    QTimer* m_Timer1 = nullptr;
    QTimer* m_stallTimer = nullptr;
    QTimer* m_idle = nullptr;
};

}  // namespace vesk::testtool
