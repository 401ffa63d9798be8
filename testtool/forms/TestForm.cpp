/*
 * Runs one of two tests, chosen in FormShow() by the input number: live pictures of an input's
 * cameras, or the step by step set-up of a switcher's channels. In the live test each idle pass
 * fetches one frame into the shared buffer and m_description, and ImOut() checks it and draws it
 * into the picture its tag names. In the set-up no idle polling runs; m_run does the work of a
 * step when the start button is clicked, and m_cursor says which channel is next. m_setup keeps
 * the choice for FormClose(), which must undo the test that was started.
 */
#include "testtool/forms/TestForm.h"

#include "testtool/forms/FrameImage.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

namespace vesk::testtool {

namespace {

constexpr int Margin = 8;
constexpr int ImageGap = 16;
constexpr int MarkStep = 24;
constexpr int MarksLeft = Margin + 4;
// Two rows of 256 pixel pictures and the space around them put the ruler at 512 + 24 + 16 - 8 =
// 544. The rows below follow from it: marks at 562, cursor at 580, buttons at 592 and status bar
// at 628, for a height of 650.
constexpr int RulerTop = 2 * 256 + 3 * Margin + ImageGap - 8;
constexpr int MarksTop = RulerTop + 18;
constexpr int CursorTop = MarksTop + 18;
constexpr int ButtonsTop = CursorTop + 12;
constexpr int ClientWidth = 2 * 384 + 2 * Margin + ImageGap;
constexpr int StatusTop = ButtonsTop + 36;
constexpr int ClientHeight = StatusTop + 22;

// The off argument the video test passes for its input.
constexpr std::int32_t OffArgument = 8;
constexpr int CaptionPointSize = 16;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TTestForm::TTestForm(TestFormServices services, QWidget* parent)
    : TestDialog(parent), m_s(services), m_run(services.driver, services.shared, services.clock) {
    setObjectName(QStringLiteral("TestForm"));
    setWindowTitle(QStringLiteral("Тест видео"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    for (int i = 0; i < ImageCount; ++i) {
        // The pictures fill two columns row by row: i = 3 lands in the second column and second
        // row, at left 8 + 400 = 408 and top 8 + 264 = 272.
        const int left = Margin + (i % 2) * (384 + ImageGap);
        const int top = Margin + (i / 2) * (256 + Margin);
        auto* bevel = new QFrame(this);
        bevel->setFrameShape(QFrame::Panel);
        bevel->setFrameShadow(QFrame::Sunken);
        bevel->setGeometry(left - 2, top - 2, 384 + 4, 256 + 4);
        m_bevels[i] = bevel;
        auto* image = new FrameImage(BitmapWidth, BitmapHeight, this);
        image->setObjectName(QStringLiteral("Image%1").arg(i + 1));
        image->setGeometry(left, top, 384, 256);
        m_images[i] = image;
    }

    m_STnc = new QLabel(this);
    m_STnc->setObjectName(QStringLiteral("STnc"));
    QFont ruler(QStringLiteral("Monospace"));
    ruler.setStyleHint(QFont::TypeWriter);
    ruler.setPixelSize(11);
    m_STnc->setFont(ruler);
    m_STnc->setGeometry(MarksLeft - 26, RulerTop, ClientWidth - MarksLeft, 16);
    for (int c = 0; c < SetupChannelMax; ++c) {
        auto* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("CBc%1").arg(c));
        // The marks only report which channels have been set up; they stay disabled so that the
        // user cannot tick them.
        box->setEnabled(false);
        box->setGeometry(MarksLeft + c * MarkStep, MarksTop, 18, 18);
        m_marks[c] = box;
    }
    m_ShKurs = new QFrame(this);
    m_ShKurs->setObjectName(QStringLiteral("ShKurs"));
    m_ShKurs->setAutoFillBackground(true);
    QPalette cursorColour = m_ShKurs->palette();
    cursorColour.setColor(QPalette::Window, Qt::red);
    m_ShKurs->setPalette(cursorColour);
    m_ShKurs->resize(14, 5);

    auto button = [this](const char* name, const QString& text, int left, int width) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one and start a step or a reset.
        b->setAutoDefault(false);
        b->setGeometry(left, ButtonsTop, width, 28);
        return b;
    };
    m_BMinus = button("BMinus", QStringLiteral("--"), Margin, 44);
    m_BPlus = button("BPlus", QStringLiteral("+"), Margin + 50, 44);
    m_SingStart = button("SingStart", QStringLiteral(">"), Margin + 112, 60);
    m_Reset = button("Reset", QStringLiteral("Сброс"), Margin + 190, 80);
    m_ButExit = button("ButExit", QStringLiteral("Выход"), ClientWidth - Margin - 100, 100);
    connect(m_BMinus, &QPushButton::clicked, this, &TTestForm::BMinusClick);
    connect(m_BPlus, &QPushButton::clicked, this, &TTestForm::BPlusClick);
    connect(m_SingStart, &QPushButton::clicked, this, &TTestForm::SingStartClick);
    connect(m_Reset, &QPushButton::clicked, this, &TTestForm::ResetClick);
    // reject() ends in done(), so leaving by this button runs FormClose() like any other closing.
    connect(m_ButExit, &QPushButton::clicked, this, &QDialog::reject);

    m_StatusBar = addStatusBar(QStringLiteral("StatusBar"));
    m_StatusBar->setGeometry(0, StatusTop, ClientWidth, ClientHeight - StatusTop);

    setIdleStep([this] { ApplicationEventsIdle(); });

    // FormCreate: the byte tables of the inputs start clear.
    m_s.shared.inputs.clearMarks();
}

TTestForm::~TTestForm() = default;

QString TTestForm::statusText() const {
    return m_StatusBar->currentMessage();
}

void TTestForm::showStatus(const std::string& text) {
    m_StatusBar->showMessage(fromUtf8(text));
}

void TTestForm::FormShow() {
    // Set again only by SingStartClick(), so the question about saving on closing depends on what
    // was done in this showing.
    m_setupRun = false;
    m_lastFrameError.clear();
    TestParams& p = m_s.shared.params;
    p.TestBoard = p.TestInput - 1;
    m_board = p.TestBoard;
    m_setup = m_board == SetupTestInput - 1;
    VCInit();

    if (!m_setup) {
        CalibrEn(false);
        hideImages(ImageCount);
        m_rate.start(m_s.clock.now());
        if (!validBoard(m_board))
            return;
        const auto b = static_cast<std::size_t>(m_board);
        InputCaptureState& inputs = m_s.shared.inputs;
        const std::int32_t cameras = m_s.config.Cameras[b];
        // No more requests are made than there are pictures, and a negative camera count becomes
        // 0. ImOut() relies on this limit when it uses a tag as an index.
        const std::int32_t count = std::clamp(cameras, 0, ImageCount);
        inputs.requestCount[b] = count;
        inputs.offArgument[b] = OffArgument;
        const std::int32_t mode = p.CaptureMode[0];
        // The flag looks at the configured number of cameras, not at the clamped one: it is 1 only
        // for mode 2 with exactly one camera.
        const std::int32_t single = mode == 2 && cameras == 1 ? 1 : 0;
        // Any result but 0 is a failure. The initialised mark is then 0, so FormClose() leaves out
        // the closing DDLLDigInit for this input, and the idle polling is not started.
        if (m_s.driver.DDLLDigInit(m_board, mode, 0, OffArgument, single, 0) != 0) {
            inputs.initialised[b] = 0;
            OutError(m_board);
            return;
        }
        inputs.initialised[b] = 1;
        const PictureLevels levels = levelsForBoardType(m_s.detection.BoardType[b]);
        // The requests are numbered from 0 in picture order, matching ImOut(), which accepts tags
        // 0 to count - 1 and takes the tag as the picture's index.
        for (std::int32_t c = 0; c < count; ++c)
            m_block[static_cast<std::size_t>(c)] =
                videoRequest(c, c, BitmapWidth, BitmapHeight, PixelFormat::Yuyv, levels, 5);
        m_s.driver.DDLLDigReq(m_board, count, m_block);
        inputs.running[b] = 1;
        inputs.started[b] = 1;
        startIdle();
        return;
    }

    const std::optional<SetupPlan> plan = planChannelSetup(m_s.config, p);
    // This must come before ResetSC(): it makes every channel mark visible, and ResetSC() then
    // hides those beyond the plan's channels.
    CalibrEn(true);
    if (!plan) {
        ResetSC();
        return;
    }
    // The set-up's pictures take the levels of the switcher's main input.
    m_run.begin(*plan, levelsForBoardType(
                           m_s.detection.BoardType[static_cast<std::size_t>(plan->mainBoard())]));
    // ResetSC() reads the plan back from m_run, so it follows begin(); the marks, ruler and cursor
    // then match the new plan before the inputs are programmed.
    ResetSC();
    if (const std::optional<std::int32_t> failed = m_run.programInputs())
        OutError(*failed);
}

void TTestForm::FormClose() {
    stopIdle();
    InputCaptureState& inputs = m_s.shared.inputs;
    if (m_setup) {
        if (m_setupRun) {
            // The form is disabled while the question is open, so its buttons cannot start another
            // step or reset the coefficients being decided on.
            setEnabled(false);
            const MessageResult answer =
                m_s.reporter.show({"Сообщение", "Применить новые коэффициенты? ",
                                   MessageIcon::Question, MessageButtons::YesNo, true});
            if (answer == MessageResult::Yes)
                SaveCoeff();
            setEnabled(true);
        }
        // Comes after the question because SaveCoeff() still takes the plan and the coefficients
        // from m_run.
        m_run.switchOff();
        return;
    }
    hideImages(ImageCount);
    if (!validBoard(m_board))
        return;
    const auto b = static_cast<std::size_t>(m_board);
    // Undoes FormShow() in reverse order: first a request count of 0, then DDLLDigInit with mode 0
    // and the same off argument. Each call depends on its own mark, so an input that failed to
    // start is not closed.
    if (inputs.running[b] != 0)
        m_s.driver.DDLLDigReq(m_board, 0, m_block);
    if (inputs.initialised[b] != 0)
        m_s.driver.DDLLDigInit(m_board, 0, 0, OffArgument, 0, 0);
}

void TTestForm::VCInit() {
    for (FrameImage* image : m_images)
        image->hide();
    m_tables = buildColourTables();
}

void TTestForm::CalibrEn(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_Reset, m_SingStart, m_ShKurs, m_BMinus,
                                                      m_BPlus, m_STnc}) {
        w->setVisible(on);
        // Enabled in both modes, as SingStartClick() disables some of these controls during a
        // step; only their visibility tells the modes apart.
        w->setEnabled(true);
    }
    for (QCheckBox* box : m_marks)
        box->setVisible(on);
    if (on)
        moveCursorShape();
}

void TTestForm::ResetSC() {
    m_run.reset();
    const SetupPlan& plan = m_run.plan();
    const std::int32_t shown = shownChannelMarks(plan.kind, plan.channelCount);
    for (int c = 0; c < SetupChannelMax; ++c) {
        m_marks[c]->setVisible(c < shown);
        m_marks[c]->setChecked(false);
    }
    // A plan without a ruler text leaves the label as it was.
    if (const std::optional<std::string> ruler = rulerText(plan.kind, plan.channelCount))
        m_STnc->setText(fromUtf8(*ruler));
    m_StatusBar->clearMessage();
    m_cursor = 0;
    hideImages(ImageCount);
    moveCursorShape();
}

void TTestForm::ResetClick() {
    ResetSC();
}

void TTestForm::moveCursorShape() {
    // The cursor takes its place from the mark itself, so the two stay aligned: for m_cursor = 3
    // both are at x = 12 + 3 * 24 = 84. m_cursor must therefore be a valid mark index.
    m_ShKurs->move(m_marks[static_cast<std::size_t>(m_cursor)]->x(), CursorTop);
}

void TTestForm::BMinusClick() {
    m_cursor = std::max(m_cursor - 1, 0);
    moveCursorShape();
}

void TTestForm::BPlusClick() {
    // With 16 channels the cursor stops at 15. The inner max keeps the upper bound at 0 when the
    // plan has no channels, since std::clamp requires the low bound not to exceed the high one.
    m_cursor = std::clamp(m_cursor + 1, 0, std::max(m_run.plan().channelCount - 1, 0));
    moveCursorShape();
}

void TTestForm::SingStartClick() {
    m_setupRun = true;
    const std::int32_t count = m_run.plan().channelCount;
    if (count - 1 < m_cursor) {
        m_s.reporter.show({"Сообщение", "Настройка  каналов закончена", MessageIcon::Information,
                           MessageButtons::Ok, true});
        return;
    }
    // The step is carried out inside start(); with the buttons off, a click handled meanwhile can
    // neither move m_cursor nor begin a second step.
    for (QPushButton* b : {m_Reset, m_SingStart, m_BMinus, m_BPlus})
        b->setEnabled(false);
    setWindowTitle(QStringLiteral("  Настройка каналов: канал %1").arg(m_cursor + 1));
    m_StatusBar->clearMessage();

    const ChannelSetupRun::Step step = m_run.start(m_cursor);
    const std::int32_t looked = m_run.plan().outputsLookedAt;
    // A result of 0 means the channel was matched: it is ticked and the matched frame of each
    // output looked at is drawn, if there is one. Otherwise those pictures are hidden, so that an
    // earlier channel's frames are not taken for this one's.
    if (step.result == 0) {
        m_marks[static_cast<std::size_t>(m_cursor)]->setChecked(true);
        for (int o = 0; o < looked; ++o)
            if (const StoredFrame* frame = m_run.matchedFrame(o))
                ImOutBlack(o, frame);
        showStatus(step.status);
    } else {
        hideImages(looked);
        showStatus(step.frameError.empty() ? step.status : step.status + "  " + step.frameError);
    }
    // The cursor moves on after a failure too, so repeating that channel takes a step back with
    // the minus button. On the last of 16 channels it stays at 15, and the next start repeats that
    // channel.
    m_cursor = std::min(m_cursor + 1, std::max(count - 1, 0));
    moveCursorShape();
    for (QPushButton* b : {m_Reset, m_SingStart, m_BMinus, m_BPlus})
        b->setEnabled(true);
}

void TTestForm::ApplicationEventsIdle() {
    if (!isVisible() || m_reentry || m_setup || !validBoard(m_board))
        return;
    if (m_s.shared.inputs.running[static_cast<std::size_t>(m_board)] == 0)
        return;
    m_reentry = true;
    // The buffer and m_description are overwritten by the next fetch, so the frame is checked and
    // drawn within the same pass.
    if (m_s.driver.DDLLGetVideoOut(m_board, m_description, m_s.shared.frameBuffer.bytes()))
        ImOut(m_s.detection.BoardKind[static_cast<std::size_t>(m_board)]);
    m_reentry = false;
}

void TTestForm::ImOut(std::int32_t kind) {
    const FrameCheck check =
        checkFrame(m_description, m_s.shared.frameBuffer.bytes(), PixelFormat::Yuyv);
    if (!check.frame) {
        if (check.error != m_lastFrameError) {
            m_lastFrameError = check.error;
            showStatus(check.error);
        }
        return;
    }
    const FrameView& frame = *check.frame;
    // Only the pictures of this test's requests are drawn; a frame of any other tag would
    // be shown as a camera it is not.
    const std::int32_t requests = m_s.shared.inputs.requestCount[static_cast<std::size_t>(m_board)];
    // With 3 requests the tags 0, 1 and 2 pass. This check also protects the index into m_images
    // below.
    if (frame.tag < 0 || frame.tag >= requests) {
        const std::string text = foreignTagText(frame.tag);
        if (text != m_lastFrameError) {
            m_lastFrameError = text;
            showStatus(text);
        }
        return;
    }
    FrameImage* image = m_images[static_cast<std::size_t>(frame.tag)];
    drawLiveFrame(frame, kind, m_tables, image->bitmap());
    image->writeCaption(
        fromUtf8(cameraCaption(frame.tag, m_s.config.ChanBNC, m_s.shared.params.CameraOffset)),
        CaptionPointSize);
    image->refresh();
    // A rate text is not returned for every frame, and the status line keeps its message until one
    // is.
    if (const std::optional<std::string> rate = m_rate.frameDrawn(m_s.clock.now()))
        showStatus(*rate);
}

void TTestForm::ImOutBlack(int output, const StoredFrame* frame) {
    FrameImage* image = m_images[static_cast<std::size_t>(output)];
    const Rgb32Bitmap bitmap = image->bitmap();
    // Only the area common to the frame and the bitmap is converted. A 400 by 300 frame on a 384
    // by 256 bitmap gives 256 lines of 384 pixels, while the source still advances by 400 per
    // line.
    const std::int32_t lines = std::min(frame->height, bitmap.height);
    const std::int32_t pixels = std::min(frame->width, bitmap.width);
    for (std::int32_t y = 0; y < lines; ++y)
        convertLumaLine(frame->luma.data() + static_cast<std::size_t>(y) * frame->width,
                        bitmap.line(y), pixels);
    image->refresh();
}

void TTestForm::hideImages(int count) {
    // The second bound lets callers pass a plan's number of outputs without checking it against
    // the number of pictures.
    for (int i = 0; i < count && i < ImageCount; ++i) {
        m_images[static_cast<std::size_t>(i)]->update();
        m_images[static_cast<std::size_t>(i)]->hide();
    }
}

void TTestForm::OutError(std::int32_t board) {
    m_s.reporter.show({"Ошибка", initialisationErrorText(board), MessageIcon::Critical,
                       MessageButtons::Ok, false});
}

void TTestForm::SaveCoeff() {
    const SetupPlan& plan = m_run.plan();
    // Not every switcher has a coefficient table; without one the user is warned and the
    // configuration is left untouched.
    const std::optional<std::size_t> table = coeffTableFor(plan.kind, plan.number);
    if (!table) {
        m_s.reporter.show({"Предупреждение",
                           "Для коммутатора " + std::to_string(plan.number) +
                               " нет таблицы коэффициентов в файле конфигурации.\n"
                               "Новые коэффициенты не сохранены.",
                           MessageIcon::Warning, MessageButtons::Ok, true});
        return;
    }
    const std::array<std::uint8_t, 128> bytes = coeffTableBytes(m_run.coeffs());
    // The table held by m_s.files is replaced first, because SaveFileCfg1() is given no data and
    // saves from there.
    std::copy(bytes.begin(), bytes.end(), m_s.files.coeffTable(*table).begin());
    m_s.files.SaveFileCfg1();
}

}  // namespace vesk::testtool
