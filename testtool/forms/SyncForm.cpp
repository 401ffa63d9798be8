/*
 * Shows the outcome of a camera timing run as rows of a number, a coloured square and a value. The
 * constructor builds the widgets for SyncCameraMax cameras once; showing plans the run, reveals
 * the rows it needs and starts the idle polling. An idle pass polls the run and repaints from its
 * measurement. When the input's running mark is clear, the pass paints once more and ends the
 * polling. Closing stops the polling before the run.
 */
#include "testtool/forms/SyncForm.h"

#include <QFrame>
#include <QLabel>
#include <QStatusBar>

namespace vesk::testtool {

namespace {

constexpr int Margin = 8;
constexpr int ColumnWidth = 112;
constexpr int RowsPerColumn = 32;
constexpr int RowHeight = 19;
// One full column between two margins: 8 + 32 * 19 + 8 = 624, which makes the client area 646
// high.
constexpr int StatusTop = Margin + RowsPerColumn * RowHeight + Margin;
constexpr int ClientHeight = StatusTop + 22;

QColor colourOf(SyncColour c) {
    switch (c) {
        case SyncColour::Lime:
            return QColor(0, 255, 0);
        case SyncColour::Yellow:
            return QColor(255, 255, 0);
        case SyncColour::Red:
            return QColor(255, 0, 0);
    }
    return Qt::black;
}

// Takes effect through the autoFillBackground set in the constructor; without it the Window colour
// would not be painted.
void paint(QFrame* square, SyncColour colour) {
    QPalette p = square->palette();
    p.setColor(QPalette::Window, colourOf(colour));
    square->setPalette(p);
}

}  // namespace

TSyncForm::TSyncForm(TestFormServices services, QWidget* parent)
    : TestDialog(parent), m_s(services), m_run(services.driver, services.shared) {
    setObjectName(QStringLiteral("SyncForm"));
    setWindowTitle(QStringLiteral("Синхр.камер"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // A dark ground for the white values.
    QPalette ground = palette();
    ground.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(ground);
    setAutoFillBackground(true);
    setFixedSize(syncFormWidth(0), ClientHeight);

    QFont bold = font();
    bold.setBold(true);
    // Columns fill downwards: n = 33 is column 1, row 1, so left = 8 + 112 = 120 and top = 8 + 19
    // = 27.
    for (int n = 0; n < SyncCameraMax; ++n) {
        const int left = Margin + (n / RowsPerColumn) * ColumnWidth;
        const int top = Margin + (n % RowsPerColumn) * RowHeight;
        auto* number = new QLabel(this);
        number->setObjectName(QStringLiteral("Label%1").arg(n + 1));
        number->setGeometry(left, top, 58, RowHeight - 2);
        m_numbers[static_cast<std::size_t>(n)] = number;

        auto* square = new QFrame(this);
        square->setObjectName(QStringLiteral("Shape%1").arg(n + 1));
        square->setFrameShape(QFrame::Box);
        square->setAutoFillBackground(true);
        square->setGeometry(left + 60, top + 3, 12, 12);
        m_squares[static_cast<std::size_t>(n)] = square;

        auto* value = new QLabel(this);
        value->setObjectName(QStringLiteral("Label%1").arg(SyncCameraMax + n + 1));
        value->setGeometry(left + 76, top, ColumnWidth - 78, RowHeight - 2);
        value->setFont(bold);
        QPalette white = value->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        value->setPalette(white);
        m_values[static_cast<std::size_t>(n)] = value;
    }

    m_StatusBar1 = addStatusBar(QStringLiteral("StatusBar1"));

    setIdleStep([this] { OnId(); });

    // OnId decides by the running marks, so marks left in the shared state must not reach it.
    m_s.shared.inputs.initialised = {};
    m_s.shared.inputs.running = {};
}

TSyncForm::~TSyncForm() = default;

void TSyncForm::OnShowForm() {
    TestParams& p = m_s.shared.params;
    p.TestBoard = p.TestInput - 1;
    const std::optional<SyncPlan> plan = planSync(m_s.config, p);
    const std::int32_t cameras = plan ? plan->cameras : 0;
    // Goes through all rows, so that those beyond the new count disappear after a showing with
    // more cameras; without a plan the count is 0 and every row is hidden.
    for (int n = 0; n < SyncCameraMax; ++n) {
        const bool shown = n < cameras;
        const auto i = static_cast<std::size_t>(n);
        m_numbers[i]->setText(QString::fromStdString(syncCameraLabel(n, p.CameraOffset)));
        m_values[i]->setText(QStringLiteral("-+"));
        m_numbers[i]->setVisible(shown);
        m_squares[i]->setVisible(shown);
        m_values[i]->setVisible(shown);
    }
    const int width = syncFormWidth(cameras);
    setFixedSize(width, ClientHeight);
    m_StatusBar1->setGeometry(0, StatusTop, width, ClientHeight - StatusTop);
    if (!plan)
        return;
    if (!m_run.start(*plan))
        m_s.reporter.show(
            {"Ошибка", " Ошибка инициализации ", MessageIcon::Critical, MessageButtons::Ok, false});
    // Reached after a failed start too: if the running mark stays clear, the first pass paints
    // once and ends the polling.
    startIdle();
}

void TSyncForm::OnCloseForm() {
    stopIdle();
    m_run.stop();
}

void TSyncForm::OnId() {
    // m_reentry keeps a pass from beginning inside another one.
    if (!isVisible() || m_reentry)
        return;
    m_reentry = true;
    const std::int32_t board = m_run.plan().board;
    if (validBoard(board) && m_s.shared.inputs.running[static_cast<std::size_t>(board)] != 0) {
        // After a poll without success the status bar is written only for a new, non-empty
        // refusal, not on every idle pass.
        if (m_run.poll())
            paintSquares();
        else if (QString refusal = QString::fromStdString(m_run.refusal());
                 refusal != m_StatusBar1->currentMessage() && !refusal.isEmpty())
            m_StatusBar1->showMessage(refusal);
    } else {
        // Nothing is captured: the squares show what was measured, once.
        paintSquares();
        stopIdle();
    }
    m_reentry = false;
}

void TSyncForm::paintSquares() {
    const std::int32_t cameras = m_run.plan().cameras;
    if (cameras < 1)
        return;
    // Camera 0 is the reference and has no difference of its own: lime, with an empty value.
    paint(m_squares[0], SyncColour::Lime);
    m_values[0]->clear();
    for (int i = 1; i < cameras; ++i) {
        const std::int32_t d = m_run.measure().difference(i);
        paint(m_squares[static_cast<std::size_t>(i)], syncColour(d));
        m_values[static_cast<std::size_t>(i)]->setText(QString::fromStdString(syncValueText(d)));
    }
}

}  // namespace vesk::testtool
