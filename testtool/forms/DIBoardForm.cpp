/*
 * Shows a digital input board as rows of coloured squares and keeps asking its links for their
 * state while the window is open. OnCr builds the widgets once; OnSh fits them to the chosen board
 * and starts the single-shot m_step timer. From then on OnTestIdle carries the traffic in half
 * steps: one call sends a question and notes it in m_pending, a later one reads the answer through
 * finishPending, which repaints the squares. The relay timer only raises m_relayDue, so relay
 * commands wait their turn in the same sequence. The watchdog probe and reset test use the port
 * directly, with m_portHeld set to keep OnTestIdle away.
 */
#include "testtool/forms/DIBoardForm.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace vesk::testtool {

// One square of the board: an input (its colour its state) or, on a nine-input link, a relay
// output that is held closed by pressing it.
class DiSquare : public QFrame {
public:
    // The palette's Window colour is painted only with the background fill switched on; without it
    // setColour would change nothing on screen.
    explicit DiSquare(QWidget* parent) : QFrame(parent) {
        setFrameShape(QFrame::Box);
        setAutoFillBackground(true);
        resize(DiShapeSize, DiShapeSize);
    }
    void setColour(ShapeColour colour) {
        m_colour = colour;
        QPalette p = palette();
        p.setColor(QPalette::Window, colourOf(colour));
        setPalette(p);
    }
    ShapeColour colour() const { return m_colour; }
    static QColor colourOf(ShapeColour c) {
        switch (c) {
            case ShapeColour::Lime:
                return QColor(0, 255, 0);
            case ShapeColour::Yellow:
                return QColor(255, 255, 0);
            case ShapeColour::Silver:
                break;
        }
        return QColor(192, 192, 192);
    }

    std::function<void()> pressed;  // the same on press and on release

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && pressed)
            pressed();
    }
    // The second call undoes what the first one flipped, so an output stays changed only while the
    // button is down. Qt sends the release to the square that took the press, even when the
    // pointer has left it.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && pressed)
            pressed();
    }

private:
    ShapeColour m_colour = ShapeColour::Silver;
};

namespace {

// A text that acts when clicked.
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> clicked;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && clicked)
            clicked();
    }
};

constexpr int ClientWidth = 885;
constexpr int ClientHeight = 376;
constexpr int PanelLeft = 8;
constexpr int LegendLeft = 16;
// Below the bar and the row of output squares under it, with a gap of 16.
constexpr int RelayTop = DiPanelTop + DiPanelHeight + DiShapeSize + 16;
constexpr int StatusTop = ClientHeight - 22;
// Time between two steps of the board traffic while nothing is to be asked.
constexpr int RestMs = 100;

const QColor Cream(255, 251, 240);
const QColor Gray(128, 128, 128);
const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Labels draw their text with WindowText and push buttons with ButtonText, so both are set and one
// function serves either.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

}  // namespace

// The runner is handed the same m_marks that the form reads and changes, so the two see each
// other's marks without further calls.
TFTestDIB::TFTestDIB(DiFormServices services, QWidget* parent)
    : TestDialog(parent), m_s(services), m_run(services.port, services.clock, m_marks) {
    OnCr();
}

TFTestDIB::~TFTestDIB() = default;

// Places everything at fixed positions. What depends on the board, such as captions, visible
// squares and the relay choices, is left to OnSh, which runs for a new board with the same
// widgets.
void TFTestDIB::OnCr() {
    setObjectName(QStringLiteral("FTestDIB"));
    setWindowTitle(QStringLiteral("Проверка платы цифровых входов"));
    // No border icons: the form is left with "Выход".
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(ClientWidth, ClientHeight);

    for (int s = 0; s < DiShapes; ++s) {
        auto* square = new DiSquare(this);
        square->setObjectName(QStringLiteral("Shape%1").arg(s + 1));
        const ShapePlace place = laidOutShape(s);
        square->move(place.left, place.top);
        const int link = s / DiShapesPerLink;
        const int j = s % DiShapesPerLink;
        // Squares are numbered link by link, and within a link j from 9 up are outputs, so j 9 is
        // output 1. The handler is attached on every link because the same squares serve all
        // boards; outputPressed checks the kind of link when it is called.
        if (j >= 9)
            square->pressed = [this, link, j] { outputPressed(link, j - 8); };
        m_shapes[static_cast<std::size_t>(s)] = square;
    }

    m_Panel1 = label(this, "Panel1", {},
                     {PanelLeft, DiPanelTop, ClientWidth - 2 * PanelLeft, DiPanelHeight});
    m_Panel1->setAutoFillBackground(true);
    QPalette bar = m_Panel1->palette();
    bar.setColor(QPalette::Window, Gray);
    bar.setColor(QPalette::WindowText, Cream);
    m_Panel1->setPalette(bar);
    QFont bold = m_Panel1->font();
    bold.setBold(true);
    m_Panel1->setFont(bold);
    m_Panel1->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_Panel1->setContentsMargins(0, 0, 0, 2);
    // The link captions, counted from the left with blanks, run along the top of the bar.
    const int rightEdge = laidOutShape(0).left + DiShapeSize - PanelLeft;
    // The label lies inside the bar, so its right edge is measured from the bar's left side; that
    // is why PanelLeft was taken off. It ends level with the right side of the first square.
    m_lbNZ = label(m_Panel1, "lbNZ", {}, {0, 1, rightEdge, 16});
    m_lbNZ->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_lbNZ->setPalette(bar);

    m_lbNumBeg = label(this, "lbNumBeg", {}, {laidOutShape(0).left - 12, DiShapeTop - 20, 40, 16});
    m_lbNumBeg->setAlignment(Qt::AlignCenter);
    // The left position is only a start; OnSh moves the label to the leftmost visible square of
    // the top row.
    m_lbNumEnd = label(this, "lbNumEnd", {}, {0, DiShapeTop - 20, 40, 16});
    m_lbNumEnd->setAlignment(Qt::AlignCenter);
    m_lbINs = label(this, "lbINs", QStringLiteral("Входы"), {LegendLeft, DiShapeTop, 70, 16});
    m_lbOUTs = label(this, "lbOUTs", QStringLiteral("Выходы"),
                     {LegendLeft, DiShapeTop + DiPanelHeight + DiShapeSize, 70, 16});

    // The legend: open, closed; "disconnected" is not used.
    struct Legend {
        const char* shape;
        const char* text;
        ShapeColour colour;
        int top;
    };
    for (const Legend& l : {Legend{"ShDOP1", "Разомкнут", ShapeColour::Silver, 16},
                            Legend{"ShDOP2", "Замкнут", ShapeColour::Lime, 40}}) {
        auto* sample = new DiSquare(this);
        sample->setObjectName(QLatin1String(l.shape));
        sample->setColour(l.colour);
        sample->move(LegendLeft, l.top);
        label(this, "", QString::fromUtf8(l.text), {LegendLeft + 24, l.top, 100, 16});
    }
    auto* off = new DiSquare(this);
    off->setObjectName(QStringLiteral("ShDOP0"));
    off->hide();

    m_PanTestOuts = new QWidget(this);
    m_PanTestOuts->setObjectName(QStringLiteral("PanTestOuts"));
    m_PanTestOuts->setGeometry(LegendLeft, RelayTop, 760, StatusTop - RelayTop - 4);
    auto* prVih = new ClickLabel(m_PanTestOuts);
    prVih->setObjectName(QStringLiteral("labPrVih"));
    prVih->setGeometry(0, 0, 260, 18);
    prVih->setCursor(Qt::PointingHandCursor);
    prVih->clicked = [this] { labPrVihClick(); };
    m_labPrVih = prVih;
    m_rgNZ = new QGroupBox(QStringLiteral(" Номер  звена "), m_PanTestOuts);
    m_rgNZ->setObjectName(QStringLiteral("rgNZ"));
    m_rgNZ->setEnabled(false);
    m_rgNZItems = new QButtonGroup(m_rgNZ);
    // idClicked comes from the user's clicks and not from setChecked, so the choice made in OnSh
    // does not run rgNZClick.
    connect(m_rgNZItems, &QButtonGroup::idClicked, this, [this] { rgNZClick(); });
    m_panChOut = new QWidget(m_PanTestOuts);
    m_panChOut->setObjectName(QStringLiteral("panChOut"));
    m_panChOut->setGeometry(180, 24, 580, 90);
    auto* notes = new QVBoxLayout(m_panChOut);
    notes->setContentsMargins(4, 4, 4, 4);
    notes->setSpacing(2);
    for (const char* line :
         {"Через каждые 3 секунды подается команда замыкания одного из реле,",
          "выход которого на схеме подсвечивается желтым цветом .",
          "Истинность срабатывания реле в этот момент ", "НЕОБХОДИМО ПРОВЕРЯТЬ ТЕСТЕРОМ"})
        notes->addWidget(new QLabel(QString::fromUtf8(line), m_panChOut));
    m_panChOut->hide();
    m_PanTestOuts->hide();

    m_lbPROVWD = label(this, "lbPROVWD", {}, {600, RelayTop, 270, 18});
    m_lbPROVWD->setFont(bold);
    m_lbPROVWD->hide();
    m_buWDR = new QPushButton(QStringLiteral("Тест WD "), this);
    m_buWDR->setObjectName(QStringLiteral("buWDR"));
    // In a dialog the Enter key can press an auto-default button, which must not start a test that
    // restarts the computer.
    m_buWDR->setAutoDefault(false);
    m_buWDR->setGeometry(600, RelayTop + 28, 120, 28);
    connect(m_buWDR, &QPushButton::clicked, this, &TFTestDIB::buWDRClick);
    m_ButExitDIB = new QPushButton(QStringLiteral("Выход"), this);
    m_ButExitDIB->setObjectName(QStringLiteral("ButExitDIB"));
    m_ButExitDIB->setAutoDefault(false);
    m_ButExitDIB->setGeometry(ClientWidth - 116, StatusTop - 40, 100, 28);
    connect(m_ButExitDIB, &QPushButton::clicked, this, &QDialog::reject);

    m_StBarDIB = new QStatusBar(this);
    m_StBarDIB->setObjectName(QStringLiteral("StBarDIB"));
    m_StBarDIB->setSizeGripEnabled(false);
    m_StBarDIB->setGeometry(0, StatusTop, ClientWidth, ClientHeight - StatusTop);

    m_step = new QTimer(this);
    // Single shot, because each step decides itself how long to wait for the next one.
    m_step->setSingleShot(true);
    connect(m_step, &QTimer::timeout, this, &TFTestDIB::OnTestIdle);
    m_Timer1 = new QTimer(this);
    // The 3 seconds are also told to the user in the notes above; change both together.
    m_Timer1->setInterval(3000);
    connect(m_Timer1, &QTimer::timeout, this, &TFTestDIB::Timer1Timer);
    m_Timer7 = new QTimer(this);
    m_Timer7->setInterval(1000);
    connect(m_Timer7, &QTimer::timeout, this, &TFTestDIB::Timer7Timer);
}

QWidget* TFTestDIB::square(int link, int j) const {
    return m_shapes[static_cast<std::size_t>(DiBoardModel::shapeOf(link, j))];
}

ShapeColour TFTestDIB::squareColour(int link, int j) const {
    return m_shapes[static_cast<std::size_t>(DiBoardModel::shapeOf(link, j))]->colour();
}

QString TFTestDIB::statusText() const {
    return m_StBarDIB->currentMessage();
}

QString TFTestDIB::panelText() const {
    return m_Panel1->text();
}

bool TFTestDIB::relayTimerRunning() const {
    return m_Timer1->isActive();
}

bool TFTestDIB::blinking() const {
    return m_Timer7->isActive();
}

void TFTestDIB::showStatus(const std::string& text) {
    m_StBarDIB->showMessage(fromUtf8(text));
}

// An index outside 0 to DIBoardCount - 1 gives the watchdog's entry, so the array is never read
// out of range.
const DIBoardEntry& TFTestDIB::boardEntry() const {
    const std::int32_t k = m_s.params.DIBoardIndex;
    if (k >= 0 && k < DIBoardCount)
        return m_s.config.DIBs[static_cast<std::size_t>(k)];
    return m_s.config.DIBWD;
}

void TFTestDIB::OnSh() {
    // A question or a due relay step left from an earlier showing must not be taken for one of the
    // new board.
    m_pending = Pending::None;
    m_relayDue = false;
    const std::int32_t index = m_s.params.DIBoardIndex;
    const bool watchdog = index == WatchdogBoardIndex;
    const DIBoardEntry& entry = boardEntry();
    // Comes before the reading of m_marks.outputLinks below, which has to describe the board now
    // shown.
    m_run.show(entry, watchdog);

    m_lbNZ->setText(fromUtf8(diLinkCaptions(entry[1])));
    const std::int32_t outputs = m_marks.outputLinks;
    // buttons() returns a copy of the list, so buttons can be taken out and deleted while the loop
    // runs.
    for (QAbstractButton* b : m_rgNZItems->buttons()) {
        m_rgNZItems->removeButton(b);
        delete b;
    }
    // A widget holds one layout at a time, and a new one would not be installed while the old is
    // there. On the first showing there is none, and deleting null does nothing.
    delete m_rgNZ->layout();
    if (outputs > 0) {
        auto* row = new QHBoxLayout(m_rgNZ);
        int id = 0;
        for (const std::string& item : relayItems(outputs)) {
            auto* radio = new QRadioButton(fromUtf8(item), m_rgNZ);
            m_rgNZItems->addButton(radio, id++);
            row->addWidget(radio);
        }
        // Ids run from 0, so the last link is chosen to begin with: 3 output links give ids 0, 1
        // and 2, the button with id 2 is checked and the box is 3 * 20 + 80 = 140 wide. relayItems
        // must return at least as many texts as there are links, or button() gives null.
        m_rgNZItems->button(outputs - 1)->setChecked(true);
        m_rgNZ->setGeometry(0, 24, outputs * 20 + 80, 60);
        m_PanTestOuts->show();
    } else {
        m_PanTestOuts->hide();
    }
    // The relay check starts off.
    m_marks.outputCheck = true;
    // The click handler flips the mark just set to true, so this call ends with the check off and
    // brings the label, the choices and the notes into line with it.
    labPrVihClick();
    showStatus(" ");

    if (watchdog) {
        m_buWDR->show();
        m_buWDR->setEnabled(false);
        setWindowTitle(QStringLiteral("Проверка VESK-WD/DI "));
        m_lbNumBeg->setText(QString::number(m_s.DIFirstNum[WatchdogBoardIndex]));
        m_lbNumEnd->clear();
        m_lbOUTs->hide();
        // Should timer events run during the probe, OnTestIdle sees the mark and puts its step off
        // instead of mixing a poll into the exchange.
        m_portHeld = true;
        const bool ok = m_run.probeWatchdog();
        m_portHeld = false;
        setTextColour(m_lbPROVWD, ok ? Green : Red);
        m_lbPROVWD->setText(ok ? QStringLiteral("Тест  VESK-WD   -   OK !!! ")
                               : QStringLiteral("Тест  VESK-WD   -   Ошибка !!! "));
        m_lbPROVWD->show();
        // The reset test is offered only after the probe has found the watchdog.
        m_buWDR->setEnabled(ok);
    } else {
        m_buWDR->hide();
        m_buWDR->setEnabled(false);
        m_lbPROVWD->hide();
        setWindowTitle(fromUtf8(diFormCaption(index, m_s.config.DICount)));
        // Keeps an index outside the ordinary boards from reading past the number tables.
        const auto k = static_cast<std::size_t>(std::clamp(index, 0, DIBoardCount - 1));
        m_lbNumBeg->setText(QString::number(m_s.DIFirstNum[k]));
        m_lbNumEnd->setText(QString::number(m_s.DILastNum[k]));
        m_lbOUTs->show();
    }

    const std::array<ShapePlace, DiShapes> places = diShapePlaces(entry);
    // Input squares run from right to left, so the last number belongs over the leftmost visible
    // square of the top row. Hidden squares and the output row are passed over.
    int leftmost = laidOutShape(0).left;
    for (int s = 0; s < DiShapes; ++s) {
        const ShapePlace& p = places[static_cast<std::size_t>(s)];
        m_shapes[static_cast<std::size_t>(s)]->move(p.left, p.top);
        m_shapes[static_cast<std::size_t>(s)]->setVisible(p.visible);
        if (p.visible && p.top == DiShapeTop)
            leftmost = std::min(leftmost, p.left);
    }
    m_lbNumEnd->move(leftmost - 12, m_lbNumEnd->y());
    m_Panel1->setText(fromUtf8(diPanelText(entry, watchdog)));
    paintSquares();

    // Without output links there is nothing for the relay timer to announce.
    if (outputs > 0)
        m_Timer1->start();
    schedule(0);
}

// The timers stop first, so that no new question is sent after the last answer has been read.
void TFTestDIB::OnCl() {
    m_Timer1->stop();
    m_step->stop();
    // An answer still on its way is read, so that the port is left quiet.
    finishPending();
}

// Once the form is closed no step is scheduled, which ends the chain. Starting a timer that
// already runs restarts it, so at most one step is waiting.
void TFTestDIB::schedule(int ms) {
    if (formShown())
        m_step->start(ms);
}

// Reads the answer to whatever was asked last, or does nothing if no question is open. The mark is
// cleared before the read, so a nested call, for instance from a slot on polled, does not read the
// same answer twice.
void TFTestDIB::finishPending() {
    const Pending pending = m_pending;
    m_pending = Pending::None;
    if (pending == Pending::Poll) {
        const bool answered = m_run.readPoll(m_pendingLink);
        paintSquares();
        showStatus(m_run.status());
        emit polled(m_pendingLink, answered);
    } else if (pending == Pending::Relay) {
        m_run.readRelay();
        showStatus(m_run.status());
    }
}

// Does one half of an exchange and returns to the event loop, so the window stays alive during the
// pause before an answer. The order of the checks matters: a held port comes first, then an open
// question, then the watchdog, a due relay step and at last the next poll. A hidden form returns
// without scheduling, and the traffic rests until OnSh.
void TFTestDIB::OnTestIdle() {
    if (!formShown() || !isVisible())
        return;
    if (m_portHeld) {
        schedule(RestMs);
        return;
    }
    // Stands before the watchdog check, so that an exchange already begun is completed and its
    // answer does not stay on the line.
    if (m_pending != Pending::None) {
        finishPending();
        schedule(0);
        return;
    }
    if (m_marks.watchdogBusy) {
        schedule(RestMs);
        return;
    }
    // The mark is dropped before the step is worked out. If nextRelayStep gives none, the tick is
    // spent and this call goes on to an ordinary poll.
    if (m_relayDue) {
        m_relayDue = false;
        const int item = m_rgNZItems->checkedId();
        if (const std::optional<RelayStep> step = nextRelayStep(m_marks, boardEntry(), item)) {
            m_run.sendRelay(*step);
            paintSquares();
            m_pending = Pending::Relay;
            schedule(static_cast<int>(DiAnswerPause.count()));
            return;
        }
    }
    // No link to ask now; look again after the rest time instead of spinning.
    const std::optional<std::int32_t> link = m_run.nextLink();
    if (!link) {
        schedule(RestMs);
        return;
    }
    m_run.sendPoll(*link);
    m_pendingLink = *link;
    m_pending = Pending::Poll;
    schedule(static_cast<int>(DiAnswerPause.count()));
}

void TFTestDIB::paintSquares() {
    for (int s = 0; s < DiShapes; ++s)
        m_shapes[static_cast<std::size_t>(s)]->setColour(m_run.model().colour(s));
}

// Called on press and again on release. Links of another kind are ignored, since their squares
// have no relay behind them.
void TFTestDIB::outputPressed(int link, int output) {
    if (diLinkKind(boardEntry(), link) == 9)
        m_run.model().flipOutput(link, output);
}

// Flips the mark first and then dresses the form to match the new value. Turning the check off
// also clears the output colours, or the last relay would stay highlighted.
void TFTestDIB::labPrVihClick() {
    m_marks.outputCheck = !m_marks.outputCheck;
    if (m_marks.outputCheck) {
        m_rgNZ->setEnabled(true);
        setTextColour(m_labPrVih, Red);
        m_labPrVih->setText(QStringLiteral("Выключить проверку выходов"));
        m_panChOut->show();
    } else {
        m_rgNZ->setEnabled(false);
        setTextColour(m_labPrVih, Green);
        m_labPrVih->setText(QStringLiteral("Включить проверку выходов"));
        m_panChOut->hide();
        m_run.model().clearOutputColours();
        paintSquares();
    }
}

// The highlighted output belongs to the link chosen before, so its colour is cleared at once and
// not at the next relay step.
void TFTestDIB::rgNZClick() {
    m_run.model().clearOutputColours();
    paintSquares();
}

// Sends nothing itself, because a tick may fall between a question and its answer. A second tick
// before the mark is served adds no second step.
void TFTestDIB::Timer1Timer() {
    if (m_marks.watchdogBusy || !m_marks.outputCheck)
        return;
    m_relayDue = true;
}

void TFTestDIB::buWDRClick() {
    // Keeps a second click from starting the test again while the question or the test is under
    // way; the button is enabled again on every way out.
    m_buWDR->setEnabled(false);
    const MessageResult answer = m_s.reporter.show(
        {"Сообщение",
         "  Запуск этого теста (при условии правильной установки и правильной работы WD) \n"
         "     приведет к тому , что примерно через 15 сек. компьютер будет перегружен !   \n"
         " \n"
         "                               Вы уверены , что хотите этот тест запустить?  ",
         MessageIcon::Question, MessageButtons::YesNo, true});
    if (answer == MessageResult::Yes) {
        m_buWDR->setText(QStringLiteral(" Ждите . . ."));
        // The port is held before the open answer is read, and that answer is read before the
        // reset test sends anything, so the test cannot take an old poll reply for its own.
        m_portHeld = true;
        finishPending();
        const bool started = m_run.resetTest();
        m_blink.reset();
        if (started) {
            // Blinking begins only if the test started, and the port stays held through the second
            // of waiting that follows.
            m_Timer7->start();
            m_s.clock.sleepFor(std::chrono::milliseconds(1000));
        } else {
            setTextColour(m_buWDR, Qt::black);
            m_Timer7->stop();
        }
        m_portHeld = false;
        m_buWDR->setText(QStringLiteral("Тест WD"));
    }
    m_buWDR->setEnabled(true);
}

// m_blink decides each second from the shared marks what to show. Black ends the blinking and
// stops the timer; None leaves the colour as it is and the timer running.
void TFTestDIB::Timer7Timer() {
    switch (m_blink.tick(m_marks)) {
        case WatchdogBlink::Step::Red:
            setTextColour(m_buWDR, Red);
            break;
        case WatchdogBlink::Step::Black:
            setTextColour(m_buWDR, Qt::black);
            m_Timer7->stop();
            break;
        case WatchdogBlink::Step::None:
            break;
    }
}

}  // namespace vesk::testtool
