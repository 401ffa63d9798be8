/*
 * Runs a switcher's cameras through one board input and shows them as a grid of small pictures.
 * Showing the form turns the test parameters into a plan, starts the run on it, then starts two
 * polls: an idle step that fetches and draws at most one frame per pass, and a one-second timer
 * that asks the run for its result. Changes in the spin edits go straight to the same run. Closing
 * stops both polls before the run itself, and the widgets stay for the next showing.
 */
#include "testtool/forms/VESKForm.h"

#include "testtool/forms/FrameImage.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace vesk::testtool {

namespace {

constexpr int Margin = 8;
constexpr int Columns = 6;
constexpr int ShownWidth = 120;
constexpr int ShownHeight = 90;
constexpr int Gap = 6;
// Rounds up, so a last row that is only partly filled still gets its height: 32 pictures in 6
// columns give (32 + 5) / 6 = 6 rows.
constexpr int Rows = (TVESKForm::ImageCount + Columns - 1) / Columns;
constexpr int ClientWidth = 2 * Margin + Columns * ShownWidth + (Columns - 1) * Gap;
// The vertical positions build on one another from here down. With 6 rows the group starts at 8 +
// 6 * 96 + 2 = 586, the button at 664 and the status bar at 700, for a client height of 722.
constexpr int GroupTop = Margin + Rows * (ShownHeight + Gap) + 2;
constexpr int GroupHeight = 70;
constexpr int ButtonTop = GroupTop + GroupHeight + Margin;
constexpr int StatusTop = ButtonTop + 36;
constexpr int ClientHeight = StatusTop + 22;
constexpr int CaptionPointSize = 24;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TVESKForm::TVESKForm(TestFormServices services, QWidget* parent)
    : TestDialog(parent), m_s(services), m_run(services.driver, services.shared) {
    setObjectName(QStringLiteral("VESKForm"));
    setWindowTitle(QStringLiteral("Тест коммутатора"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    for (int i = 0; i < ImageCount; ++i) {
        auto* image = new FrameImage(BitmapWidth, BitmapHeight, this);
        image->setObjectName(QStringLiteral("Image%1").arg(i + 1));
        // Fills row by row: picture 7 falls in column 1 of row 1, at x = 8 + 126 = 134 and y = 8 +
        // 96 = 104.
        image->setGeometry(Margin + (i % Columns) * (ShownWidth + Gap),
                           Margin + (i / Columns) * (ShownHeight + Gap), ShownWidth, ShownHeight);
        image->hide();
        m_images[static_cast<std::size_t>(i)] = image;
    }

    m_gbDopC = new QGroupBox(QStringLiteral("Доп. выходы для мониторов"), this);
    m_gbDopC->setObjectName(QStringLiteral("gbDopC"));
    // The spacing of this text also places the spin edits, which look up their digit in it; it
    // must hold each number from 1 to ExtraOutputCount once, as a single digit.
    const QString numbersText =
        QStringLiteral("     1                   2                   3                   4    ");
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(numbersText);
    m_gbDopC->setGeometry(Margin, GroupTop, textWidth + 3 * Margin + 30, GroupHeight);
    auto* numbers = new QLabel(numbersText, m_gbDopC);
    numbers->setGeometry(Margin, 18, textWidth, 16);
    // Each spin edit stands under its number.
    for (int j = 1; j <= ExtraOutputCount; ++j) {
        const int at = static_cast<int>(numbersText.indexOf(QChar(u'0' + j)));
        // The label starts at Margin inside the group, so the digit's centre is that margin, plus
        // the width of the text before it, plus half its own width.
        const int centre = Margin + metrics.horizontalAdvance(numbersText.left(at)) +
                           metrics.horizontalAdvance(numbersText.at(at)) / 2;
        auto* spin = new QSpinBox(m_gbDopC);
        spin->setObjectName(QStringLiteral("spinM%1").arg(j));
        spin->setRange(1, 24);
        spin->setGeometry(std::max(centre - 30, 4), 38, 60, 24);
        // Connected after setRange(), which lifts the spin box's initial 0 to 1 and would
        // otherwise already report a change.
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                [this, j](int value) { spinMChange(j, value); });
        m_spins[static_cast<std::size_t>(j - 1)] = spin;
    }
    m_gbDopC->hide();

    m_ButExitTestAll = new QPushButton(QStringLiteral("Выход"), this);
    m_ButExitTestAll->setObjectName(QStringLiteral("ButExitTestAll"));
    // Keeps Enter pressed in a spin edit from triggering this button and closing the form.
    m_ButExitTestAll->setAutoDefault(false);
    m_ButExitTestAll->setGeometry(ClientWidth - Margin - 100, ButtonTop, 100, 28);
    connect(m_ButExitTestAll, &QPushButton::clicked, this, &QDialog::reject);

    m_StatusBar = addStatusBar(QStringLiteral("StatusBar"));
    m_StatusBar->setGeometry(0, StatusTop, ClientWidth, ClientHeight - StatusTop);

    setIdleStep([this] { ApplicationEventsIdle(); });
    m_Timer1 = new QTimer(this);
    m_Timer1->setInterval(1000);
    connect(m_Timer1, &QTimer::timeout, this, &TVESKForm::Timer1Timer);

    m_s.shared.inputs.clearMarks();
}

TVESKForm::~TVESKForm() = default;

QString TVESKForm::statusText() const {
    return m_StatusBar->currentMessage();
}

bool TVESKForm::resultPolling() const {
    return m_Timer1->isActive();
}

void TVESKForm::showStatus(const std::string& text) {
    m_StatusBar->showMessage(fromUtf8(text));
}

// TestInput counts from 1 and TestBoard from 0, so input 3 becomes board 2; this must be set
// before the parameters go to planSwitcherTest(). Without a plan the form stays empty and neither
// poll is started.
void TVESKForm::FormShow() {
    m_lastFrameError.clear();
    for (FrameImage* image : m_images)
        image->hide();
    TestParams& p = m_s.shared.params;
    m_cameraOffset = p.CameraOffset;
    p.TestBoard = p.TestInput - 1;
    m_gbDopC->hide();

    const std::optional<SwitcherTestPlan> plan = planSwitcherTest(m_s.config, p);
    if (!plan)
        return;
    if (plan->extraOutputs) {
        for (QSpinBox* spin : m_spins) {
            // Lowering the maximum can clamp the value, say from 20 to 16 for 16 cameras; the
            // blocker keeps that from reaching spinMChange() as if the user had changed it.
            const QSignalBlocker quiet(spin);
            spin->setMaximum(plan->cameras);
        }
        m_gbDopC->show();
    }
    if (!m_run.start(*plan)) {
        m_s.reporter.show(
            {"Ошибка", " Ошибка инициализации ", MessageIcon::Critical, MessageButtons::Ok, false});
    }
    m_rate.start(m_s.clock.now());
    startIdle();
    m_Timer1->start();
}

// The polls end first, so that neither of them reaches a run that has been stopped.
void TVESKForm::FormClose() {
    stopIdle();
    m_Timer1->stop();
    for (FrameImage* image : m_images)
        image->hide();
    m_run.stop();
}

void TVESKForm::ApplicationEventsIdle() {
    // The board check protects the BoardKind index below; m_reentry turns away a pass that begins
    // while another is still drawing.
    if (!isVisible() || m_reentry || !validBoard(m_run.plan().board))
        return;
    m_reentry = true;
    const std::int32_t kind = m_s.detection.BoardKind[static_cast<std::size_t>(m_run.plan().board)];
    if (const std::optional<SwitcherTestRun::Frame> frame = m_run.poll(kind))
        ImOut(kind, *frame);
    m_reentry = false;
}

void TVESKForm::ImOut(std::int32_t kind, const SwitcherTestRun::Frame& frame) {
    if (!frame.check.frame) {
        // A repeated error is written once, so a stream of bad frames does not keep rewriting the
        // status bar. The remembered text changes with a different error and is cleared when the
        // form is shown again.
        if (frame.check.error != m_lastFrameError) {
            m_lastFrameError = frame.check.error;
            showStatus(frame.check.error);
        }
        return;
    }
    FrameImage* image = m_images[static_cast<std::size_t>(frame.picture)];
    // The frame is drawn into the bitmap before the caption is written, and the refresh comes last
    // so that it presents both.
    drawLiveFrame(*frame.check.frame, kind, m_tables, image->bitmap());
    image->writeCaption(fromUtf8(cameraCaption(frame.picture, m_s.config.ChanBNC, m_cameraOffset)),
                        CaptionPointSize);
    image->refresh();
    // The counter returns a text only when it has a rate to report; that text then replaces
    // whatever the status bar holds, a frame error included.
    if (const std::optional<std::string> rate = m_rate.frameDrawn(m_s.clock.now()))
        showStatus(*rate);
}

void TVESKForm::Timer1Timer() {
    m_run.pollResult();
}

void TVESKForm::spinMChange(int output, int value) {
    // Value changes made while the form is not shown are not passed to the run.
    if (formShown())
        m_run.setExtraOutput(output, value);
}

}  // namespace vesk::testtool
