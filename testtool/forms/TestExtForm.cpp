/*
 * Lets the operator choose a camera for each of four pictures, by a spin edit or by the switcher's
 * console, and draws the captured frames under the matching choices. FormShow() resets the key
 * state and the controls before it starts the capture run; idle passes then poll the console
 * first, the key pictures next and one frame last. Both ways of choosing end in
 * m_run.switchOutput(), while m_state remembers the choices that ImOut() compares with each
 * frame's tag. FormClose() ends the polling before the run.
 */
#include "testtool/forms/TestExtForm.h"

#include "testtool/forms/FrameImage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

namespace vesk::testtool {

namespace {

constexpr int Margin = 8;
constexpr int Column = 140;
constexpr int ShownWidth = 120;
constexpr int ShownHeight = 160;
constexpr int LabelTop = Margin;
constexpr int ImageTop = LabelTop + 20;
constexpr int EditTop = ImageTop + ShownHeight + Margin;
constexpr int ConsoleTop = EditTop + 32;
// A column is a 120 pixel picture and a 20 pixel gap; the gap after the last one is taken off, so
// the width is 16 + 560 - 20 = 556.
constexpr int ClientWidth = 2 * Margin + 4 * Column - (Column - ShownWidth);
constexpr int StatusTop = ConsoleTop + 80 + Margin;
// Two lines, so that a refusal is read whole in the narrow form.
constexpr int StatusHeight = 40;
constexpr int ClientHeight = StatusTop + StatusHeight;

// Column of image j: the main output's first, then outputs 1..3.
int columnLeft(int j) {
    return Margin + j * Column;
}

// The console as a small drawing: three keys under a display; the key that was pressed
// (previous, key 12, next) lit.
QPixmap consoleDrawing(ConsolePicture picture) {
    QPixmap pixmap(60, 80);
    pixmap.fill(QColor(64, 64, 64));
    QPainter p(&pixmap);
    p.fillRect(8, 8, 44, 24, QColor(20, 60, 20));
    // The enumerator's value picks the key: value 2 gives lit = 1, the middle key marked "*",
    // drawn at x = 6 + 17 = 23. At rest no k equals -1, so all three keys stay grey.
    const int lit = static_cast<int>(picture) - 1;  // -1 at rest
    const char* const marks[] = {"<", "*", ">"};
    for (int k = 0; k < 3; ++k) {
        const QRect key(6 + k * 17, 48, 14, 20);
        p.fillRect(key, k == lit ? QColor(255, 220, 0) : QColor(170, 170, 170));
        p.setPen(Qt::black);
        p.drawText(key, Qt::AlignCenter, QLatin1String(marks[k]));
    }
    return pixmap;
}

}  // namespace

TTestExtForm::TTestExtForm(TestFormServices services, QWidget* parent)
    : TestDialog(parent), m_s(services), m_run(services.driver, services.shared, services.clock) {
    setObjectName(QStringLiteral("TestExtForm"));
    setWindowTitle(QStringLiteral("Расширенный тест коммутатора Vantor"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    // Entry k holds the drawing for the picture whose value is k; showPicture() indexes the list
    // by that value, so the order must stay the same.
    for (int k = 0; k < 4; ++k)
        m_imageList[static_cast<std::size_t>(k)] = consoleDrawing(static_cast<ConsolePicture>(k));

    // StaticText4 names the main output "0"; StaticText1..3 the outputs 1..3.
    const char* const labelNames[] = {"StaticText4", "StaticText1", "StaticText2", "StaticText3"};
    for (int j = 0; j < ConsoleImages; ++j) {
        auto* label = new QLabel(QString::number(j), this);
        label->setObjectName(QLatin1String(labelNames[j]));
        label->setGeometry(columnLeft(j), LabelTop, ShownWidth, 18);
        label->setAlignment(Qt::AlignCenter);

        auto* image = new FrameImage(BitmapWidth, BitmapHeight, this);
        image->setObjectName(QStringLiteral("Image%1").arg(j));
        image->setGeometry(columnLeft(j), ImageTop, ShownWidth, ShownHeight);
        image->hide();
        m_images[static_cast<std::size_t>(j)] = image;

        auto* edit = new QSpinBox(this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(j));
        edit->setRange(1, 32);
        // The arrows choose; the number cannot be typed.
        if (auto* text = edit->findChild<QLineEdit*>())
            text->setReadOnly(true);
        edit->setGeometry(columnLeft(j) + 30, EditTop, 60, 24);
        connect(edit, qOverload<int>(&QSpinBox::valueChanged), this,
                [this, j](int value) { Edit1Change(j, value); });
        m_edits[static_cast<std::size_t>(j)] = edit;

        // The main output has no console picture or number. The console arrays therefore start at
        // output 1, which is index 0, while m_images and m_edits are indexed by the output itself.
        if (j == 0)
            continue;
        auto* console = new QLabel(this);
        console->setObjectName(QStringLiteral("MImage%1").arg(j));
        console->setGeometry(columnLeft(j), ConsoleTop, 60, 80);
        m_mImages[static_cast<std::size_t>(j - 1)] = console;
        auto* number = new QLabel(this);
        number->setObjectName(QStringLiteral("NumText%1").arg(j));
        number->setGeometry(columnLeft(j) + 68, ConsoleTop + 28, 50, 24);
        number->setFrameShape(QFrame::Panel);
        number->setFrameShadow(QFrame::Sunken);
        number->setAlignment(Qt::AlignCenter);
        m_numTexts[static_cast<std::size_t>(j - 1)] = number;
    }

    m_StatusBar = new QLabel(this);
    m_StatusBar->setObjectName(QStringLiteral("StatusBar"));
    m_StatusBar->setFrameShape(QFrame::Panel);
    m_StatusBar->setFrameShadow(QFrame::Sunken);
    m_StatusBar->setWordWrap(true);
    m_StatusBar->setGeometry(0, StatusTop, ClientWidth, StatusHeight);

    // Nothing reacts to it; it stays hidden.
    m_AlarmBtn = new QPushButton(this);
    m_AlarmBtn->setObjectName(QStringLiteral("AlarmBtn"));
    m_AlarmBtn->hide();

    setIdleStep([this] { ApplicationEventsIdle(); });

    m_s.shared.inputs.clearMarks();
}

TTestExtForm::~TTestExtForm() = default;

QString TTestExtForm::statusText() const {
    return m_StatusBar->text();
}

// The output must be 1..3, as 0 would wrap round to a huge index. The picture is recorded beside
// the pixmap because consolePicture() answers from the record.
void TTestExtForm::showPicture(int output, ConsolePicture picture) {
    m_shownPicture[static_cast<std::size_t>(output - 1)] = picture;
    m_mImages[static_cast<std::size_t>(output - 1)]->setPixmap(
        m_imageList[static_cast<std::size_t>(picture)]);
}

void TTestExtForm::FormShow() {
    m_AlarmBtn->setText(QStringLiteral("Проверка звукового сигнала"));
    TestParams& p = m_s.shared.params;
    // TestInput counts from 1 and boards from 0, so input 3 is board 2. An input of 0 gives board
    // -1, which validBoard() has to catch before the board is used as an index.
    p.TestBoard = p.TestInput - 1;
    const std::int32_t board = p.TestBoard;
    const std::int32_t cameras =
        validBoard(board) ? m_s.config.Cameras[static_cast<std::size_t>(board)] : 0;
    m_state.show(cameras);
    for (QSpinBox* edit : m_edits) {
        // formShown() is already true here, so without the blocker the new range and value would
        // reach Edit1Change() and could switch outputs before m_run has started.
        const QSignalBlocker quiet(edit);
        // With 4 cameras the edits run 1..4 and start at 1. With none the range shrinks to 0..0,
        // so the arrows cannot choose a camera.
        edit->setRange(cameras > 0 ? 1 : 0, std::max(cameras, 0));
        edit->setValue(cameras > 0 ? 1 : 0);
    }
    for (int output = 1; output <= 3; ++output) {
        showPicture(output, ConsolePicture::Rest);
        m_numTexts[static_cast<std::size_t>(output - 1)]->clear();
    }
    m_lastFrameError.clear();
    m_StatusBar->clear();
    const std::int32_t s = p.TestSwitcher - 1;
    // A switcher number outside 1..SwitcherCount passes port 0 to the run instead of reading
    // beyond Kms.
    const std::int32_t port =
        s >= 0 && s < SwitcherCount ? m_s.config.Kms[static_cast<std::size_t>(s)].port : 0;
    if (!m_run.start(board, port, cameras))
        m_s.reporter.show(
            {"Ошибка", " Ошибка инициализации ", MessageIcon::Critical, MessageButtons::Ok, false});
    startIdle();
}

void TTestExtForm::FormClose() {
    // The polling ends first, so that no idle pass asks the run for keys or frames while it is
    // being stopped.
    stopIdle();
    for (FrameImage* image : m_images)
        image->hide();
    m_run.stop();
}

void TTestExtForm::ApplicationEventsIdle() {
    // The timer can fire again if something inside a pass runs an event loop; m_reentry makes such
    // a nested pass return at once, so one key or frame is finished before the next is fetched.
    if (!isVisible() || m_reentry)
        return;
    m_reentry = true;
    if (const std::optional<std::int32_t> code = m_run.pollConsole())
        DoConsoleKey(*code);
    // This comes after the key has been handled: a key that changes a picture calls keyShown()
    // first, and only then is the run asked whether all three pictures go back to rest.
    if (m_run.pictureFallbackDue())
        for (int output = 1; output <= 3; ++output)
            showPicture(output, ConsolePicture::Rest);
    if (const std::optional<FrameCheck> check = m_run.pollFrame()) {
        if (check->frame) {
            const std::int32_t board = m_run.board();
            ImOut(m_s.detection.BoardKind[static_cast<std::size_t>(board)], *check->frame);
        } else if (check->error != m_lastFrameError) {
            m_lastFrameError = check->error;
            m_StatusBar->setText(QString::fromStdString(check->error));
        }
    }
    m_reentry = false;
}

void TTestExtForm::DoConsoleKey(std::int32_t code) {
    // A code without an effect changes nothing. Otherwise the parts of the effect are independent,
    // and one key may change the number, the spin edit, the picture and the switched camera
    // together.
    const std::optional<ConsoleEffect> effect = m_state.key(code);
    if (!effect)
        return;
    const int output = effect->output;
    if (effect->numberChanged)
        m_numTexts[static_cast<std::size_t>(output - 1)]->setText(
            QString::fromStdString(m_state.numberText(output)));
    // The spin edit takes the camera; its change handler switches the output.
    if (effect->spinValue)
        m_edits[static_cast<std::size_t>(output)]->setValue(*effect->spinValue);
    if (effect->picture) {
        showPicture(output, *effect->picture);
        m_run.keyShown();
    }
    // This switches the output directly and does not pass through the spin edit. The spin edit's
    // own path relies on valueChanged, which Qt emits only when the number really differs.
    if (effect->switchCamera)
        m_run.switchOutput(*effect->switchCamera, output);
}

void TTestExtForm::Edit1Change(int j, int value) {
    if (!formShown())
        return;
    // m_state decides whether the new number calls for a switch and which camera it means; without
    // an answer the output is left alone. Here j = 0 is the main output.
    if (const std::optional<std::int32_t> camera = m_state.spinChanged(j, value))
        m_run.switchOutput(*camera, j);
}

void TTestExtForm::ImOut(std::int32_t kind, const FrameView& frame) {
    for (int j = 0; j < ConsoleImages; ++j) {
        FrameImage* image = m_images[static_cast<std::size_t>(j)];
        const std::int32_t sel = m_state.selected(j);
        if (sel == -1) {
            image->hide();
            continue;
        }
        // Several pictures may show the same camera. With the selections 2, 0, 2 and -1, a frame
        // tagged 2 refreshes images 0 and 2, leaves image 1 with its last picture and hides image
        // 3.
        if (sel != frame.tag)
            continue;
        // Only Bt878 frames are drawn; other boards leave the picture as it was.
        if (kind == KindBt878)
            drawLiveFrame(frame, kind, m_tables, image->bitmap());
        image->refresh();
    }
}

}  // namespace vesk::testtool
