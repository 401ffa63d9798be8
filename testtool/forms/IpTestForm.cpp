/*
 * Shows live pictures from IP cameras that are spread over several driver boards. FormShow works
 * out the cameras, groups and requests, and one second later Timer1Timer starts the boards. From
 * then on an idle timer asks one board per pass for a frame, and ImOut uses the frame's tag to
 * find the picture it belongs to. A one-second timer compares the time of each camera's last
 * picture with the current time and reports those that fell silent or sent only refused frames.
 * FormClose stops the timers before it releases the boards. The frame description and the shared
 * frame buffer hold one frame at a time, so a frame is drawn before the next is fetched.
 */
#include "testtool/forms/IpTestForm.h"

#include "testtool/checks/FrameCheck.h"
#include "testtool/forms/FrameImage.h"

#include <QFrame>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

namespace vesk::testtool {

TIPTestForm::TIPTestForm(LiveFormServices services, std::function<void()> reopenDriver,
                         QWidget* parent)
    : QDialog(parent), m_s(services), m_reopen(std::move(reopenDriver)) {
    setObjectName("IPTestForm");
    setWindowTitle("Тест IP-камер");
    setFixedSize(700, 710);
    for (int j = 0; j < IpImageCount; ++j) {
        const auto i = static_cast<std::size_t>(j);
        m_bevels[i] = new QFrame(this);
        m_bevels[i]->setFrameShape(QFrame::Box);
        m_bevels[i]->setFrameShadow(QFrame::Sunken);
        m_bevels[i]->hide();
        m_images[i] = new FrameImage(this);
        m_images[i]->setObjectName(QString("Image%1").arg(j + 1));
        m_images[i]->hide();
        m_labels[i] = new QLabel(this);
        m_labels[i]->setObjectName(QString("Label%1").arg(j + 1));
        m_labels[i]->hide();
    }
    m_StatusBar1 = new QStatusBar(this);
    m_StatusBar1->setObjectName("StatusBar1");
    m_StatusBar1->setGeometry(0, 710 - 22, 700, 22);
    m_StatusBar1->setSizeGripEnabled(false);
    // Which cameras show no picture, on a line of its own above the status bar, whose
    // message (the frame rate, or why a frame was refused) keeps the bar's whole width.
    m_reportLabel = new QLabel(this);
    m_reportLabel->setObjectName("lbReport");
    m_reportLabel->setGeometry(10, 710 - 22 - 22, 680, 20);

    m_Timer1 = new QTimer(this);
    m_Timer1->setInterval(1000);
    // Single shot: the boards are started once per showing, a second after FormShow.
    m_Timer1->setSingleShot(true);
    connect(m_Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    m_stallTimer = new QTimer(this);
    m_stallTimer->setInterval(1000);
    connect(m_stallTimer, &QTimer::timeout, this, [this] { checkStalled(); });
    m_idle = new QTimer(this);
    // An interval of 0 fires each time the event loop has handled its waiting events, so polling
    // leaves the window responsive.
    m_idle->setInterval(0);
    connect(m_idle, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
}

TIPTestForm::~TIPTestForm() = default;

void TIPTestForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Boards are released before the dialog is hidden, whichever way it ends, since accept and reject
// both come through here.
void TIPTestForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

QString TIPTestForm::videoReport() const {
    return m_reportLabel->text();
}

void TIPTestForm::FormShow() {
    // The count reads 0 while m_reopen runs; the real one is set only after the detection results
    // have been read.
    m_s.shared.params.IPCamCount = 0;
    if (m_reopen)
        m_reopen();
    m_first = ipFirstCameraNumber(m_s.config, m_s.shared.params.TestInput);
    m_count = ipCameraCount(m_s.config, m_s.detection);
    m_s.shared.params.IPCamCount = m_count;
    m_initialised = {};
    // FormClose leaves m_started set, so on a second showing these cleared flags are what keeps
    // the idle timer from polling boards that Timer1Timer has not started yet.
    m_running = {};
    m_groups = buildIpGroups(m_s.config, m_s.detection, m_s.shared.params.TestInput);
    layOut();
    // Each group's firstRequest and cameras index into this list, so it has to be built from the
    // same m_groups.
    m_requests = ipRequests(m_groups, m_first);
    m_report = {};
    m_lastRefused = {};
    m_lastFrameError.clear();
    m_reportLabel->clear();
    m_StatusBar1->clearMessage();
    m_rate.start(m_s.clock.now());
    m_Timer1->start();
    m_idle->start();
}

void TIPTestForm::layOut() {
    const IpLayout layout = ipTestLayout(m_count);
    if (layout.places == 0)
        return;
    for (int j = 0; j < IpImageCount; ++j) {
        const auto i = static_cast<std::size_t>(j);
        // There may be more places than cameras: with 16 places and 10 cameras, j = 0..9 are shown
        // and 10..15 get a position but stay hidden.
        const bool shown = j < layout.places && j < m_count;
        if (j < layout.places) {
            const IpPlace& p = layout.place[i];
            m_images[i]->setGeometry(p.left, p.top, p.width, p.height);
            m_bevels[i]->setGeometry(p.left - 2, p.top - 2, p.width + 4, p.height + 4);
            m_labels[i]->setGeometry(p.left, p.top - 16, p.width + 60, 16);
        }
        m_labels[i]->setText(shown ? QString::fromStdString(ipCameraCaption(m_first + j))
                                   : QString());
        m_labels[i]->setVisible(shown);
        m_bevels[i]->setVisible(shown);
        // A shown camera has only its frame and caption at first; refresh() makes the picture
        // visible when its first frame has been drawn.
        if (!shown)
            m_images[i]->hide();
    }
}

void TIPTestForm::Timer1Timer() {
    m_received = 0;
    m_outOfRange = 0;
    m_frames = {};
    // Counting from the start gives every camera a full IpStallTime before it can be reported
    // without video.
    m_lastPicture.fill(m_s.clock.now());
    for (int g : m_groups.withCameras) {
        const IpGroup& group = m_groups.groups[static_cast<std::size_t>(g)];
        m_s.driver.DDLLDigInit(group.board, 100, 0, 0, 0, 0);
        // Set right after the driver call, as m_running is below, so FormClose undoes only what
        // was done; closing within the first second makes no driver call at all.
        m_initialised[static_cast<std::size_t>(g)] = true;
        // Each board gets its own slice of the list: firstRequest 8 with 4 cameras passes entries
        // 8 to 11.
        m_s.driver.DDLLDigReq(group.board, group.cameras,
                              std::span(m_requests)
                                  .subspan(static_cast<std::size_t>(group.firstRequest),
                                           static_cast<std::size_t>(group.cameras)));
        m_running[static_cast<std::size_t>(g)] = true;
    }
    m_started = true;
    m_stallTimer->start();
}

void TIPTestForm::ApplicationEvents1Idle() {
    if (!isVisible() || !m_started)
        return;
    // One group per pass; if it has no frame to give, the pass ends and a later one goes on with
    // the cursor's next choice.
    const std::optional<int> g = m_cursor.next(m_groups.withCameras);
    if (!g || !m_running[static_cast<std::size_t>(*g)])
        return;
    const IpGroup& group = m_groups.groups[static_cast<std::size_t>(*g)];
    if (!m_s.driver.DDLLGetVideoOut(group.board, m_description, m_s.shared.frameBuffer.bytes()))
        return;
    // The count runs over all boards together, not per camera, so the first frame drawn is number
    // IpFramesDropped + 1 of the whole test.
    if (++m_received <= IpFramesDropped)
        return;
    ImOut(m_description.tag);
}

void TIPTestForm::ImOut(int tag) {
    // m_description and the frame buffer are shared, so a nested call must not draw. The flag is
    // cleared only at the end: a return added in between would stop all pictures for good.
    if (m_reentry)
        return;
    const std::optional<int> index = ipImageOfTag(tag, m_first, m_count);
    if (!index) {
        // Widened to 64 bits because a garbage tag such as -2147483648 less m_first = 1 would
        // overflow 32. Tags below m_first show the error but are not counted.
        if (std::int64_t{tag} - m_first >= 0)
            ++m_outOfRange;
        showFrameError(foreignTagText(tag));
        return;
    }
    const auto i = static_cast<std::size_t>(*index);
    ++m_frames[i];
    m_reentry = true;
    // A frame marked as without signal is counted but leaves m_lastPicture alone, so the camera is
    // reported once IpStallTime has passed.
    if (m_description.noSignal == 0) {
        const FrameCheck checked =
            checkFrameAsDescribed(m_description, m_s.shared.frameBuffer.bytes());
        if (checked.frame) {
            const FrameView& frame = *checked.frame;
            const Rgb32Bitmap bitmap = m_images[i]->bitmap(frame.width, frame.height);
            // With 16 cameras a Luma frame still goes through drawFrame; from 17 on it is drawn by
            // half lines.
            if (frame.format == PixelFormat::Luma && m_count > 16)
                drawIpLumaHalfLines(frame, bitmap);
            else
                drawFrame(frame, m_tables, bitmap);
            m_images[i]->refresh();
            m_lastPicture[i] = m_s.clock.now();
            if (auto text = m_rate.frameDrawn(m_s.clock.now()))
                m_StatusBar1->showMessage(QString::fromStdString(*text));
        } else {
            m_lastRefused[i] = m_s.clock.now();
            showFrameError(checked.error);
        }
    }
    m_reentry = false;
}

void TIPTestForm::showFrameError(const std::string& text) {
    // A camera that keeps sending bad frames sets the message once, so it does not keep
    // overwriting the frame rate.
    if (text == m_lastFrameError)
        return;
    m_lastFrameError = text;
    m_StatusBar1->showMessage(QString::fromStdString(text));
}

void TIPTestForm::checkStalled() {
    if (!m_started)
        return;
    const auto now = m_s.clock.now();
    IpVideoReport report;
    const int shown = std::min<int>(m_count, IpImageCount);
    for (int j = 0; j < shown; ++j) {
        const auto i = static_cast<std::size_t>(j);
        // If IpStallTime were 5 s, a picture 6 s old with a refusal 2 s ago counts as refused;
        // with the refusal also 6 s old, the camera is without video.
        const bool without = now - m_lastPicture[i] > IpStallTime;
        // Frames that came and were refused are no missing video.
        const bool refused = without && m_lastRefused[i] && now - *m_lastRefused[i] <= IpStallTime;
        const std::int32_t number = m_first + j;
        if (refused)
            report.refused.push_back(number);
        else if (without)
            report.withoutVideo.push_back(number);
        m_labels[i]->setText(
            QString::fromStdString(ipCameraStateCaption(number, without, refused)));
    }
    // The label is rewritten only on a change, which is why FormShow must clear m_report and the
    // label together.
    if (report.withoutVideo == m_report.withoutVideo && report.refused == m_report.refused)
        return;
    m_report = report;
    const QString text = QString::fromStdString(ipVideoReportText(report));
    m_reportLabel->setText(text);
    m_reportLabel->setToolTip(text);
}

void TIPTestForm::FormClose() {
    // Timers go first, so that no poll reaches a board being released.
    m_Timer1->stop();
    m_stallTimer->stop();
    m_idle->stop();
    for (int g = 0; g < IpGroupCount; ++g) {
        const auto i = static_cast<std::size_t>(g);
        // Must give the same number as group.board did at the start, so TestInput may not change
        // while the form is shown; TestInput 1 and g = 2 give board 2.
        const std::int32_t board = m_s.shared.params.TestInput + g - 1;
        // Requests are withdrawn with a camera count of 0 before the board itself is shut down,
        // the reverse of the order in Timer1Timer.
        if (m_running[i])
            m_s.driver.DDLLDigReq(board, 0, m_requests);
        if (m_initialised[i])
            m_s.driver.DDLLDigInit(board, 0, 0, 0, 0, 0);
    }
    for (int j = 0; j < std::min<int>(static_cast<int>(m_requests.size()), IpImageCount); ++j)
        m_images[static_cast<std::size_t>(j)]->hide();
}

}  // namespace vesk::testtool
