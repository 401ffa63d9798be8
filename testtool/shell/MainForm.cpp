// TMainFormT: its controls, start-up and close.
#include "testtool/shell/MainForm.h"

#include "platform/SystemControl.h"
#include "testtool/shell/ClickPanel.h"
#include "testtool/shell/ConfigEditing.h"
#include "testtool/shell/MainFormStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

namespace vesk::testtool {

namespace {

// The parent given here owns the control and deletes it, so the pointers kept in the form's tables
// are never deleted by hand. The object name lets a control be found by name.
template <typename W>
W* make(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

// With Qt::NoFocus a click on the button leaves the keyboard focus where it was, for example in a
// spin box.
QPushButton* button(QWidget* parent, const QString& name, const QString& text,
                    const QRect& geometry) {
    auto* b = make<QPushButton>(parent, name, geometry);
    b->setText(text);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* label(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

// A label serves as the panel, so it carries its own caption. Without autoFillBackground a label
// draws no background of its own, and a colour set in its palette would not show.
QLabel* panel(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* p = make<QLabel>(parent, name, geometry);
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Raised);
    p->setAutoFillBackground(true);
    p->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return p;
}

}  // namespace

// Builds the controls only; no configuration, driver or port is touched until FormCreate() runs.
// The font must be set before buildControls(), because buildDIBoard() derives its smaller font
// from font().
TMainFormT::TMainFormT(VeskTestContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context) {
    setObjectName(QStringLiteral("MainFormT"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QPalette p = palette();
    p.setColor(QPalette::Window, style::Menu);
    setPalette(p);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    setFixedSize(ClientWidth, DesignClientHeight);
    buildControls();
}

TMainFormT::~TMainFormT() = default;

// Takes ownership. The click handlers test m_launchers at the moment of the click, so the
// launchers can be set after the controls are connected; until then those test buttons do nothing.
void TMainFormT::setLaunchers(std::unique_ptr<MainFormLaunchers> launchers) {
    m_launchers = std::move(launchers);
}

// Index DIBoardCount stands for the watchdog board, one past the ordinary boards; the click
// handlers and placeDIBoards() use the same convention. The result is null for a cell that
// buildDIBoard() did not create, such as link 1 of the watchdog board. A link or input outside the
// 4 by 11 table makes at() throw.
ClickPanel* TMainFormT::diInputPanel(int k, int link, int input) const {
    const DIBoardControls& board = k == DIBoardCount ? m_wdBoard : m_diBoards.at(k);
    return board.inputs.at(link).at(input);
}

ClickPanel* TMainFormT::konfigPanel(int s) const {
    return m_switchers.at(s).konfig;
}

// Creates each control once and fills the position tables, then connects the signals. Handlers
// capture their indexes by value, since the loop variables are gone when a click arrives. Object
// names count switchers and inputs from 1 while the tables count from 0: the panel of switcher 0
// is "PanKom1".
void TMainFormT::buildControls() {
    m_Bevel1 = make<QFrame>(this, QStringLiteral("Bevel1"), QRect(4, 2, 982, 0));
    m_Bevel1->setFrameShape(QFrame::Box);
    m_Bevel1->setFrameShadow(QFrame::Sunken);
    label(this, QStringLiteral("Коммутаторы"), QRect(12, 12, 200, 18));
    label(this, QStringLiteral("Видеобластеры"), QRect(style::InputPanelX, 12, 170, 18));

    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherControls& c = m_switchers[s];
        const int y = style::SwitcherTop + style::SwitcherPitch * s;
        const QString n = QString::number(s + 1);
        c.panel = panel(this, QStringLiteral("PanKom") + n, QRect(12, y, 300, 22));
        c.konfig =
            make<ClickPanel>(this, QStringLiteral("PanKonf") + n, QRect(12, y + 26, 110, 20));
        c.konfig->setText(QStringLiteral("Конфигурация"));
        c.konfig->setAlignment(Qt::AlignCenter);
        c.konfig->setFrameShape(QFrame::Panel);
        c.konfig->setFrameShadow(QFrame::Raised);
        connect(c.konfig, &ClickPanel::clicked, this, [this, s] { konfigPanelClicked(s); });
        c.console = panel(this, QStringLiteral("PanPult") + n, QRect(12, y + 50, 60, 22));
        c.console->setText(QStringLiteral("Пульт"));
        c.console->setAlignment(Qt::AlignCenter);
        c.consoleTest = button(this, QStringLiteral("BTestP") + n, QStringLiteral("тест"),
                               QRect(76, y + 50, 50, 22));
        // The launcher gets the number counted from 1 here, as do inputTest() and inputSync();
        // diBoardTest() and channelSetup() take the 0-based index instead.
        connect(c.consoleTest, &QPushButton::clicked, this, [this, s] {
            if (m_launchers)
                m_launchers->consoleTest(*this, s + 1);
        });
        for (int k = 0; k < 4; ++k) {
            const int top = y + 2 + 22 * k;
            // Captions stand left of their boxes, so that every line leaves from the right of
            // an indicator.
            const int width = k == 0 ? style::FirstOutputBoxWidth : 36;
            // Subtracting the width from a fixed right edge keeps all four boxes flush on the
            // right, although the first one is wider.
            auto* box = make<QCheckBox>(
                this, QStringLiteral("Kms%1%2").arg(s + 1).arg(k + 1),
                QRect(style::OutputBoxX + style::FirstOutputBoxWidth - width, top, width, 18));
            box->setLayoutDirection(Qt::RightToLeft);
            box->setFocusPolicy(Qt::NoFocus);
            // clicked() answers only to the user, so a view update that calls setChecked() does
            // not come back as an edit.
            connect(box, &QCheckBox::clicked, this, [this, s, k] { outputBoxClicked(s, k); });
            c.outputs[k] = box;
            // Start point of the connecting line in form coordinates, two pixels right of the box.
            // paintEvent() reads it, so it must move together with the box.
            c.anchors[k] = QPoint(style::OutputBoxX + style::FirstOutputBoxWidth + 2, top + 7);
        }
        // These rows begin at the same x and y as the configuration panel and also cover the
        // console controls, so the two sets must not be visible together.
        for (int r = 0; r < 4; ++r) {
            const int top = y + 26 + 17 * r;
            BranchRow& row = c.branch[r];
            row.on = make<QCheckBox>(this, QStringLiteral("Branch%1%2").arg(s + 1).arg(r + 1),
                                     QRect(12, top, 64, 16));
            row.on->setText(QStringLiteral("Ветвь %1").arg(r + 1));
            row.modules =
                make<QSpinBox>(this, QStringLiteral("BranchMod%1%2").arg(s + 1).arg(r + 1),
                               QRect(78, top, 44, 16));
            row.modules->setRange(0, 40);
            row.text = label(this, QStringLiteral("модулей"), QRect(126, top, 50, 16));
            row.cameras = label(this, QString(), QRect(178, top, 60, 16));
        }
        c.spinPlace = QPoint(250, y + 26);
    }

    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        const int y = style::InputTop + style::InputPitch * i;
        const QString n = QString::number(i + 1);
        c.panel = panel(this, QStringLiteral("PanBl") + n,
                        QRect(style::InputPanelX, y, style::InputPanelWidth, 22));
        c.link = make<QCheckBox>(this, QStringLiteral("Bls%11").arg(i + 1),
                                 QRect(style::InputPanelX + 4, y + 3, 16, 16));
        c.link->setFocusPolicy(Qt::NoFocus);
        connect(c.link, &QCheckBox::clicked, this, [this, i] { inputBoxClicked(i); });
        c.wd = panel(this, QStringLiteral("PanWD") + n, QRect(772, y + 2, 24, 18));
        c.wd->setText(QStringLiteral("WD"));
        c.wd->setAlignment(Qt::AlignCenter);
        c.cameras = make<QSpinBox>(this, QStringLiteral("CSpinEdit") + n, QRect(798, y, 50, 22));
        c.cameras->setRange(0, 1);
        c.test = button(this, QStringLiteral("BTestB") + n, QStringLiteral("тест"),
                        QRect(850, y, 54, 22));
        connect(c.test, &QPushButton::clicked, this, [this, i] {
            if (m_launchers)
                m_launchers->inputTest(*this, i + 1);
        });
        c.sync = button(this, QStringLiteral("ButtSync") + n, QStringLiteral("синхр"),
                        QRect(906, y, 70, 22));
        connect(c.sync, &QPushButton::clicked, this, [this, i] {
            if (m_launchers)
                m_launchers->inputSync(*this, i + 1);
        });
        // End point of the connecting line: two pixels left of the panel and at half of its height
        // of 22.
        c.anchor = QPoint(style::InputPanelX - 2, y + 11);
    }
    m_allCamerasLabel = label(this, QStringLiteral("Всего камер"), QRect(786, 14, 80, 18));

    const int n = style::NumberingTop;
    label(this, QStringLiteral("камер с"), QRect(12, n + 2, 50, 18));
    m_CSpinBN = make<QSpinBox>(this, QStringLiteral("CSpinBN"), QRect(62, n, 64, 22));
    m_CSpinBN->setRange(0, 1024);
    label(this, QStringLiteral("по"), QRect(134, n + 2, 20, 18));
    // Read-only, because only the first number of the camera range is typed in, in the spin box
    // before it.
    m_Label2 = make<QLineEdit>(this, QStringLiteral("Label2"), QRect(154, n, 64, 22));
    m_Label2->setReadOnly(true);
    m_kbdWD = make<QCheckBox>(this, QStringLiteral("cbKbdWD"), QRect(236, n + 2, 16, 18));
    m_kbdWDLabel = label(this, QStringLiteral("WD клав. типа"), QRect(254, n + 2, 100, 18));

    // The boards must be built before the loops below, which connect to their buttons and cells.
    // An ordinary board gets four links, the watchdog board one.
    for (int k = 0; k < DIBoardCount; ++k)
        buildDIBoard(m_diBoards[k], 4);
    buildDIBoard(m_wdBoard, 1);
    for (int k = 0; k < DIBoardCount; ++k) {
        m_diBoards[k].test->setObjectName(QStringLiteral("BTestDB%1").arg(k));
        connect(m_diBoards[k].test, &QPushButton::clicked, this, [this, k] {
            if (m_launchers)
                m_launchers->diBoardTest(*this, k);
        });
        connect(m_diBoards[k].allNC, &ClickPanel::clicked, this,
                [this, k] { diAllClicked(k, true); });
        connect(m_diBoards[k].allNO, &ClickPanel::clicked, this,
                [this, k] { diAllClicked(k, false); });
    }
    m_wdBoard.test->setObjectName(QStringLiteral("BTestWD"));
    connect(m_wdBoard.test, &QPushButton::clicked, this, [this] {
        if (m_launchers)
            m_launchers->watchdogBoardTest(*this);
    });
    connect(m_wdBoard.allNC, &ClickPanel::clicked, this,
            [this] { diAllClicked(DIBoardCount, true); });
    connect(m_wdBoard.allNO, &ClickPanel::clicked, this,
            [this] { diAllClicked(DIBoardCount, false); });
    // One handler serves all boards. Cells that were not created are null and are skipped, which
    // covers links 1 to 3 and the last three inputs of the watchdog board.
    for (int k = 0; k <= DIBoardCount; ++k) {
        DIBoardControls& board = k == DIBoardCount ? m_wdBoard : m_diBoards[k];
        for (int l = 0; l < 4; ++l) {
            for (int j = 0; j < 11; ++j) {
                if (ClickPanel* p = board.inputs[l][j])
                    connect(p, &ClickPanel::clicked, this,
                            [this, k, l, j] { diInputClicked(k, l, j); });
            }
        }
    }

    // The empty rectangles give these controls no size yet; they are not usable on screen until
    // they are placed.
    m_ButKon = button(this, QStringLiteral("ButKon"), QStringLiteral("Редактировать"), {});
    m_SetKonf = button(this, QStringLiteral("SetKonf"), QStringLiteral("Применить"), {});
    m_DelKonf = button(this, QStringLiteral("DelKonf"), QStringLiteral("Отменить"), {});
    m_DelOldBtn =
        button(this, QStringLiteral("DelOldBtn"), QStringLiteral("Удаление оборудования"), {});
    m_TestBtn =
        button(this, QStringLiteral("TestBtn"), QStringLiteral("Поиск нового оборудования"), {});
    m_OKBitBtn = button(this, QStringLiteral("OKBitBtn"), QStringLiteral("Выход"), {});
    m_Telem = button(this, QStringLiteral("Telem"), QStringLiteral("Телеметрия"), {});
    m_BuTestWDI =
        button(this, QStringLiteral("BuTestWDI"), QStringLiteral("Тест WD внутр. типа"), {});
    m_BuVS = button(this, QStringLiteral("BuVS"), QStringLiteral("Анализ видеосигнала"), {});
    m_JustDisp = button(this, QStringLiteral("JustDisp"), QStringLiteral("Настройка каналов"), {});
    m_setupPanel = panel(this, QStringLiteral("PanSelKom"), {});
    m_setupPanel->setText(QStringLiteral("Выберите   коммутатор"));
    m_setupPanel->setAlignment(Qt::AlignCenter);
    auto* rgFrame = make<QFrame>(this, QStringLiteral("rgSelKom"), {});
    rgFrame->setFrameShape(QFrame::Box);
    rgFrame->setFrameShadow(QFrame::Sunken);
    m_rgSelKom = rgFrame;
    auto* rgLayout = new QHBoxLayout(m_rgSelKom);
    rgLayout->setContentsMargins(6, 0, 6, 0);
    // The ids of this group are positions in m_setupSwitchers, not switcher numbers;
    // selectedSetupSwitcher() translates them.
    m_setupGroup = new QButtonGroup(this);
    m_StatusBar1 = make<QLabel>(this, QStringLiteral("StatusBar1"), {});
    m_StatusBar1->setFrameShape(QFrame::Panel);
    m_StatusBar1->setFrameShadow(QFrame::Sunken);

    connect(m_ButKon, &QPushButton::clicked, this, &TMainFormT::ButKonClick);
    connect(m_SetKonf, &QPushButton::clicked, this, &TMainFormT::SetKonfClick);
    connect(m_DelKonf, &QPushButton::clicked, this, &TMainFormT::DelKonfClick);
    connect(m_DelOldBtn, &QPushButton::clicked, this, &TMainFormT::DelOldBtnClick);
    connect(m_TestBtn, &QPushButton::clicked, this, &TMainFormT::TestBtnClick);
    // Leaving through close() sends the request to closeEvent(), which can still refuse it.
    connect(m_OKBitBtn, &QPushButton::clicked, this, &QWidget::close);
    connect(m_JustDisp, &QPushButton::clicked, this, &TMainFormT::setupClicked);
    connect(m_Telem, &QPushButton::clicked, this, [this] {
        if (m_launchers)
            m_launchers->telemetry(*this);
    });
    connect(m_BuTestWDI, &QPushButton::clicked, this, [this] {
        if (m_launchers)
            m_launchers->internalWatchdogTest(*this);
    });
    connect(m_BuVS, &QPushButton::clicked, this, [this] {
        if (m_launchers)
            m_launchers->videoSignal(*this);
    });

    // Only prepared here; FormCreate() does not start it either, and closeEvent() stops it.
    m_Timer1 = new QTimer(this);
    m_Timer1->setObjectName(QStringLiteral("Timer1"));
    m_Timer1->setInterval(200);
    connect(m_Timer1, &QTimer::timeout, this, &TMainFormT::OnTim1);
    // The 300 ms timer of the original has nothing to do.
    m_Timer2 = new QTimer(this);
    m_Timer2->setObjectName(QStringLiteral("Timer2"));
    m_Timer2->setInterval(300);
}

// Creates the controls of one board without positions; placeDIBoards() sets those, since they
// depend on which boards are present. The link count also selects the number of cells: one link
// means 8 inputs, otherwise each link has 11. The remaining entries of the table stay null, and
// code that walks it must test for that.
void TMainFormT::buildDIBoard(DIBoardControls& board, int links) {
    board.panel = panel(this, QString(), {});
    board.test = button(this, QString(), QStringLiteral("тест"), {});
    board.firstNumber = label(this, QString(), {});
    board.lastNumber = label(this, QString(), {});
    QFont small = font();
    small.setPointSize(7);
    board.firstNumber->setFont(small);
    board.lastNumber->setFont(small);
    board.ruler = label(this, QStringLiteral("Входы"), {});
    board.ruler->setFont(small);
    board.open = label(this, QStringLiteral("("), {});
    board.allNC = new ClickPanel(this);
    board.legendNC = label(this, QStringLiteral("-NC"), {});
    board.allNO = new ClickPanel(this);
    board.legendNO = label(this, QStringLiteral("-NO )"), {});
    for (ClickPanel* all : {board.allNC, board.allNO}) {
        all->setFrameShape(QFrame::Panel);
        all->setFrameShadow(QFrame::Raised);
    }
    for (int l = 0; l < links; ++l) {
        for (int j = 0; j < (links == 1 ? 8 : 11); ++j) {
            auto* p = new ClickPanel(this);
            p->setFrameShape(QFrame::Box);
            p->setFrameShadow(QFrame::Plain);
            p->setLineWidth(1);
            board.inputs[l][j] = p;
        }
    }
}

// Stacks the DI boards and the watchdog board from top to bottom and squeezes the rows when the
// form is short. It uses height(), so the form must have its final height first, and it must run
// again when boards come or go.
void TMainFormT::placeDIBoards() {
    const int x24 = m_ctx.detection.BoardCount > 24 ? 50 : 0;
    const int shown = m_ctx.EquipConfig.DICount + (m_ctx.EquipConfig.DIBWD[0] != 0 ? 1 : 0);
    const int top = style::DIBoardsTop + x24;
    const int room = height() - style::BottomStrip - 4 - top;
    // The pitch is the room divided by the boards shown, at least 40 and at most DIBoardPitch. A
    // room of 100 for three boards gives 33, which is raised to 40. With no board shown the
    // division is skipped.
    const int pitch =
        shown > 0 ? std::min(style::DIBoardPitch, std::max(room / shown, 40)) : style::DIBoardPitch;
    int row = 0;
    for (int k = 0; k <= DIBoardCount; ++k) {
        DIBoardControls& board = k == DIBoardCount ? m_wdBoard : m_diBoards[k];
        const int y = top + pitch * row;
        const int right = style::DIBoardRight;
        board.panel->setGeometry(12, y + 16, right - 12, 24);
        board.test->setGeometry(296, y + 17, 50, 22);
        board.open->setGeometry(354, y + 20, 8, 16);
        board.allNC->setGeometry(362, y + 22, 12, 12);
        board.legendNC->setGeometry(376, y + 20, 28, 16);
        board.allNO->setGeometry(406, y + 22, 12, 12);
        board.legendNO->setGeometry(420, y + 20, 36, 16);
        // This puts the caption left of the farthest cell: it ends at right - 332, while input 10
        // of link 3 starts at right - 321.
        board.ruler->setGeometry(right - 8 - 7 * 11 - 81 * 3 - 40, y + 7, 36, 12);
        for (int l = 0; l < 4; ++l) {
            for (int j = 0; j < 11; ++j) {
                ClickPanel* p = board.inputs[l][j];
                if (p == nullptr)
                    continue;
                // On a link whose entry is 9, cells 9 and 10 move to a second row below the first,
                // so that row holds nine cells.
                const bool outputRow =
                    k < DIBoardCount && j >= 9 && m_ctx.EquipConfig.DIBs[k][2 + l] == 9;
                // Cells run from right to left, 7 pixels each, with 81 pixels from link to link;
                // eleven cells take 77, which leaves a gap of 4. Link 1, input 2 lands at right -
                // 103. In the second row cell 10 lies under cell 1.
                const int x = right - 8 - 7 * (outputRow ? j - 9 : j) - 81 * l;
                p->setGeometry(x, outputRow ? y + 26 : y + 9, 7, 9);
            }
        }
        const bool present =
            k == DIBoardCount ? m_ctx.EquipConfig.DIBWD[0] != 0 : m_ctx.EquipConfig.DIBs[k][0] != 0;
        // An absent board still gets coordinates but does not use up the row, so the next present
        // board takes the same place and no hole appears.
        if (present)
            ++row;
    }
}

// Brings the program from an empty context to the first view, in an order where each step relies
// on the one before: lock, files, driver, detection, reconciliation, version check, derived
// values, view. A false return leaves m_created unset, so a form shown anyway closes itself.
bool TMainFormT::FormCreate() {
    m_exitCode = 0;
    // The shutdown privilege only serves the restart of the serial-driver reinstallation,
    // which reports for itself that this system does not have it.
    (void)platform::enableShutdownPrivilege();

    // Taken before any configuration file is read or written, so that two running programs do not
    // work on the same files. Busy means another instance holds the lock; any other failure is
    // reported with its own text, and the start ends in both cases.
    if (const platform::Result<> lock =
            m_centerLock.acquire("VESK_CENTER", m_ctx.settings.lockFolder);
        !lock) {
        if (lock.kind() == platform::FailureKind::Busy)
            m_ctx.reporter.show({"Предупреждение", "VESKCenter(VESKTest) уже работает",
                                 MessageIcon::Warning, MessageButtons::Ok, true});
        else
            m_ctx.reporter.show({"Ошибка",
                                 "Не удалось проверить, не работает ли VESKCenter\n" + lock.text(),
                                 MessageIcon::Critical, MessageButtons::Ok, true});
        return false;
    }

    // Nothing has been opened at this point, so a fatal result needs no clean-up.
    if (m_ctx.files.DoTestConfig(m_ctx.settings.root) == ConfigFiles::Outcome::Fatal)
        return false;

    TEquipConfig& cfg = m_ctx.EquipConfig;
    // Everything the later steps fill is emptied first, so no values remain from earlier use of
    // the shared context.
    cfg = {};
    m_ctx.EquipConfigCopy = {};
    m_ctx.detection = {};
    m_ctx.screen = {};

    // From here on a failed start has to close the driver again, as the version check below does.
    m_ctx.openCaptureDriver();

    m_ctx.files.ReadRegistry(cfg);
    const std::int32_t inputCount = m_ctx.files.InputCount();
    // Counts the entries with a nonzero first element: first elements 5, 0, 7 give 2.
    // placeDIBoards() uses the same test for a present board, so its row count and its rows agree.
    cfg.DICount = static_cast<std::int32_t>(std::count_if(
        cfg.DIBs.begin(), cfg.DIBs.end(), [](const DIBoardEntry& b) { return b[0] != 0; }));
    // The screen copies start equal to the record, for the DI boards as well as for the type and
    // port of each switcher.
    m_ctx.screen.ScrDIBs = cfg.DIBs;
    m_ctx.screen.ScrDIBWD = cfg.DIBWD[0];
    for (int s = 0; s < SwitcherCount; ++s) {
        m_ctx.screen.ScrSwitcherType[s] = cfg.Kms[s].type;
        m_ctx.screen.ScrSwitcherPort[s] = cfg.Kms[s].port;
    }

    DetectionTables& det = m_ctx.detection;
    ReadBtType(m_ctx.driver, m_ctx.openBlock, det, m_ctx.detectionLog);

    // When as many inputs were found as the configuration expects, only their types are refreshed
    // and the other settings stay. The comparison is by number alone, so a board replaced by
    // another type takes this path too.
    if (det.BoardCount == inputCount) {
        for (int i = 0; i < det.BoardCount; ++i)
            cfg.Bls[i].type = det.BoardType[i];
        Init1part(cfg);
    } else {
        // All types are cleared first because fewer boards may be found than were stored: with 8
        // stored and 4 found, inputs 4 to 7 would otherwise keep old types.
        for (InputEntry& input : cfg.Bls)
            input.type = 0;
        for (int i = 0; i < det.BoardCount; ++i)
            cfg.Bls[i].type = det.BoardType[i];
        Clear1part(cfg, m_ctx.screen, 1);
        // Writing and reading back makes the record equal to what the files now hold, so that the
        // following steps work on the stored form.
        m_ctx.files.WriteRegistry(cfg);
        m_ctx.files.ReadRegistry(cfg);
        // The reload takes the DI boards again; the screen copies follow them.
        m_ctx.screen.ScrDIBs = cfg.DIBs;
        m_ctx.screen.ScrDIBWD = cfg.DIBWD[0];
    }
    // A file found damaged was rebuilt into the record; written now, the next start finds
    // three files again instead of an incomplete set that it would reset.
    m_ctx.files.SaveRebuilt(cfg);

    // The count is tested first, since BoardType[0] means nothing without a board. With no board,
    // or a first type of 32 or more, the driver is not asked and 691 is recorded, so the start
    // continues without a version check.
    if (det.BoardCount < 1 || det.BoardType[0] >= 32) {
        WriteDrvVers(691);
    } else {
        DrvStatusBlock status{};
        m_ctx.driver.DDLLGetStatus(0, status);
        WriteDrvVers(status.driverVersion);
        // Only version 691 is accepted. The version found has already been stored by then, and the
        // driver is closed before the start is given up.
        if (status.driverVersion != 691) {
            m_ctx.reporter.show({"Ошибка",
                                 "Версия данной программы не соответствует версии драйверов "
                                 "видеобластеров\n                      Необходимо установить "
                                 "драйвера версии 691",
                                 MessageIcon::Critical, MessageButtons::Ok, true});
            m_ctx.closeCaptureDriver();
            return false;
        }
    }

    takeIpCameras(cfg, det, m_ctx.files.IPCameraCount());

    // These steps work on the record after the detected boards and the IP cameras have been
    // entered, and before initMForm() shows it.
    Init2part(cfg);
    Def3part(cfg);
    TestButtons(0);
    setWindowTitle(QString::fromUtf8(ProgramTitle));
    initMForm();
    m_Timer2->start();
    // Set last, so that showEvent() treats a start that broke off anywhere above as failed.
    m_created = true;
    return true;
}

void TMainFormT::WriteDrvVers(std::int32_t version) {
    m_ctx.files.WriteDrvVers(version);
}

void TMainFormT::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_created) {
        // The close is queued for the event loop instead of being made inside the show event, so
        // Qt finishes showing the window before it is closed.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // The event "Wait" of the original has no waiter here.
    m_ctx.IPSetupRunning = false;
}

// Both refusals come before any clean-up, so a refused close leaves timers, driver and port
// working. After that the order runs from the users of the hardware to the hardware itself.
void TMainFormT::closeEvent(QCloseEvent* event) {
    if (m_searching) {
        // The search finishes first; its results are saved.
        event->ignore();
        return;
    }
    if (m_ctx.IPSetupRunning) {
        // The set-up program still writes the IP-camera key; the launcher takes its camera
        // count when it ends and keeps the key's copy for "Отменить". Ending now would leave
        // the key, its copy and the configuration apart.
        m_ctx.reporter.show({"Предупреждение",
                             "Работает программа настройки IP-камер.\n"
                             "Закройте её, затем закройте VESKTest.",
                             MessageIcon::Warning, MessageButtons::Ok, true});
        event->ignore();
        return;
    }
    // Stopped first, so no timer step runs while the parts below are being shut down.
    m_Timer1->stop();
    m_Timer2->stop();
    // The launchers are told while the driver and the port are still open, so they can finish
    // their own work with them.
    if (m_launchers)
        m_launchers->closing(*this);
    // Each detected board is put into mode 0, which needs the open driver, and only then is the
    // driver closed. After a failed version check the driver is already closed and this block has
    // nothing to do.
    if (m_ctx.CaptureOpen) {
        for (int i = 0; i < m_ctx.detection.BoardCount; ++i)
            m_ctx.driver.DDLLDigInit(i, 0, 0, 0, 0, 0);
        m_ctx.closeCaptureDriver();
    }
    m_ctx.comPort.ClosePort();
    event->accept();
}

void TMainFormT::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    FormDblClick();
}

void TMainFormT::FormDblClick() {
    m_ctx.reporter.show({"О программе",
                         std::string("Программа VESKTest Версия 7.0 \nСборка : ") + ProgramBuild +
                             "\n\nKolvane\nСборка : " + DriverLibBuild + "\n\n",
                         MessageIcon::Information, MessageButtons::Ok, true});
}

// Draws a line from each connected switcher output to its input. The lines come straight from the
// record and not from the check boxes, so a change to the record needs a repaint to be seen.
void TMainFormT::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    const int bottom = style::InputTop + style::InputPitch * InputCountMax;
    // Covers the strip between the output boxes and the input panels, which removes lines of
    // earlier links. It reaches one pixel past the anchors on either side, enough for half of the
    // two-pixel pen.
    const QRect area(style::OutputBoxX + style::FirstOutputBoxWidth + 1, style::InputTop - 4,
                     style::InputPanelX - style::OutputBoxX - style::FirstOutputBoxWidth - 2,
                     bottom - style::InputTop + 4);
    painter.fillRect(area, style::Menu);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Grey lines mark that the configuration is being edited; black ones are drawn otherwise.
    painter.setPen(QPen(m_ctx.edit.editing ? style::LineGrey : QColor(Qt::black), 2));
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    for (int s = 0; s < SwitcherCount; ++s) {
        const SwitcherEntry& sw = cfg.Kms[s];
        if (sw.type == 0)
            continue;
        const std::int32_t words[4] = {sw.out1, sw.out2, sw.out3, sw.out4};
        // The type decides how many of the four outputs are drawn, and an output without an input
        // yields an empty optional and no line.
        for (int k = 0; k < drawnOutputs(sw.type); ++k) {
            const auto input = outputInput(words[k]);
            if (input)
                painter.drawLine(m_switchers[s].anchors[k], m_inputs[*input].anchor);
        }
    }
}

QString TMainFormT::statusText() const {
    return m_StatusBar1->text();
}

void TMainFormT::setStatusText(const QString& text) {
    m_StatusBar1->setText(text);
}

// Translates the checked item into a switcher index: with m_setupSwitchers holding 0 and 3, item 1
// gives 3. checkedId() is -1 when nothing is checked, and the upper test covers an id with no
// entry in the list.
int TMainFormT::selectedSetupSwitcher() const {
    const int item = m_setupGroup->checkedId();
    if (item < 0 || item >= static_cast<int>(m_setupSwitchers.size()))
        return -1;
    return m_setupSwitchers[item];
}

void TMainFormT::setupClicked() {
    const int s = selectedSetupSwitcher();
    if (s >= 0 && m_launchers)
        m_launchers->channelSetup(*this, s);
}

}  // namespace vesk::testtool
