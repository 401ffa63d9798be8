/*
 * Drives the video-signal link from the button and two timers. A click switches the test buttons
 * off, starts the link and arms Timer5, which supervises the link and re-arms itself until the
 * link has ended. Once a program is attached, the idle timer serves it between the window's other
 * events. An end or a failed start brings the buttons back.
 */
#include "testtool/shell/VideoSignal.h"

#include "testtool/checks/IpTestRules.h"
#include "testtool/shell/MainForm.h"

#include <QPushButton>
#include <QTimer>

namespace vesk::testtool {

VideoSignal::VideoSignal(TMainFormT& form, const std::filesystem::path& programFolder)
    : m_form(form),
      m_ctx(form.context()),
      m_link(m_ctx.driver, m_ctx.reporter, m_ctx.clock, VideoLink::Setup{programFolder}) {
    m_Timer5 = new QTimer(this);
    m_Timer5->setInterval(200);
    // Single-shot, so the next step is timed from the end of the last one and a slow step never
    // finds another queued behind it.
    m_Timer5->setSingleShot(true);
    connect(m_Timer5, &QTimer::timeout, this, [this] { Timer5Timer(); });
    m_idle = new QTimer(this);
    // With interval 0 Qt fires the timer whenever the event loop has no other events waiting.
    m_idle->setInterval(0);
    connect(m_idle, &QTimer::timeout, this, [this] { AppEvIdle(); });
}

VideoSignal::~VideoSignal() = default;

void VideoSignal::buttonsBack() {
    // The status bar is emptied only when the link has a status of its own.
    if (!m_link.status().empty())
        m_form.setStatusText({});
    m_form.TestButtons(0);
    m_form.MainButtons(idleMainButtons(m_ctx.EquipConfig));
    m_form.videoSignalButton()->setEnabled(true);
}

void VideoSignal::BuVSClick() {
    if (m_link.state() != VideoLink::State::Idle)
        return;
    m_form.TestButtons(2);
    m_link.setConfiguration(
        &m_ctx.EquipConfig, &m_ctx.files.ChannelsCopy(), m_ctx.detection.BoardCount,
        {ipInputIndex(m_ctx.detection), ipCameraCount(m_ctx.EquipConfig, m_ctx.detection)});
    if (!m_link.start()) {
        // Every button TestButtons(2) switched off comes back, "Выход" among them.
        buttonsBack();
        return;
    }
    m_Timer5->start();
}

void VideoSignal::Timer5Timer() {
    if (m_link.supervise() == VideoLink::Supervision::Ended) {
        m_idle->stop();
        buttonsBack();
        return;
    }
    if (m_link.state() == VideoLink::State::Attached && !m_idle->isActive())
        m_idle->start();
    m_Timer5->start();
}

void VideoSignal::AppEvIdle() {
    if (!m_form.isVisible())
        return;
    // While the IP set-up program runs, the link is not served and the form is only repainted.
    if (m_ctx.IPSetupRunning) {
        m_form.update();
        return;
    }
    m_link.serve();
    // Frames refused are counted where the installer sees them.
    if (const QString status = QString::fromStdString(m_link.status());
        status != m_form.statusText() && !status.isEmpty())
        m_form.setStatusText(status);
}

void VideoSignal::FormClose() {
    // Both timers stop first so that no step runs on a link already closed.
    m_Timer5->stop();
    m_idle->stop();
    m_link.closeForExit();
}

}  // namespace vesk::testtool
