// TMainFormT: the configuration view and the button states.
#include "testtool/shell/ClickPanel.h"
#include "testtool/shell/ConfigEditing.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/MainFormStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace vesk::testtool {

namespace {

// Turns the shared configuration, the detection results and the edit state into what the main form
// shows, and reads the entered values back. initMForm does the full rebuild: ViewConfig sizes the
// form, fills in captions and values, and then settles what is enabled, visible and where the
// camera spins stand. ValuesToScr and ValuesFromScr are the two directions between configuration
// and controls. After a link change or a dialog, EnablesColors refreshes the colours and enabling
// without a rebuild. TestButtons and MainButtons apply button states, and callers choose when.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// All three groups are set because Qt paints a disabled widget from its own group; without it the
// colour would change whenever the widget is disabled.
void setColours(QWidget* w, const QColor& background, const QColor& text) {
    QPalette p = w->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
    }
    w->setPalette(p);
}

// A spin box draws its field with Base, not with the Window role that setColours changes.
void setBase(QSpinBox* spin, const QColor& base) {
    QPalette p = spin->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Base, base);
    spin->setPalette(p);
}

// Gives the four separate output fields an index; k must be 0 to 3.
std::int32_t outputWord(const SwitcherEntry& sw, int k) {
    const std::int32_t words[4] = {sw.out1, sw.out2, sw.out3, sw.out4};
    return words[k];
}

}  // namespace

void TMainFormT::initMForm() {
    ViewConfig();
    MainButtons(idleMainButtons(m_ctx.EquipConfig));
}

// Leaves the enabling of the main and test buttons alone, so a caller that cancels or applies must
// set them itself.
void TMainFormT::ViewConfig() {
    setFormHeight();
    viewInputs();
    viewSwitchers();
    viewDIBoards();
    ValuesToScr();
    EnablesColors();
    Visibles();
    VisiblesRemove();
    update();
}

void TMainFormT::setFormHeight() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    // The watchdog board takes a place of its own: two DI boards with a watchdog board make 3.
    const int boards = cfg.DICount + (cfg.DIBWD[0] != 0 ? 1 : 0);
    const int h = formHeight(boards, m_ctx.detection.BoardCount, m_heightBase);
    setFixedSize(ClientWidth, h);
    m_Bevel1->setGeometry(4, 2, ClientWidth - 8, h - style::BottomStrip);
    // Both button rows hang from the bottom edge. At a height of 700 the bevel ends at 626, the
    // rows start at 628 and 655, and the second ends at 679, just above the status bar at 680.
    const int row1 = h - 72;
    const int row2 = h - 45;
    m_ButKon->setGeometry(12, row1, 120, 25);
    m_SetKonf->setGeometry(136, row1, 110, 25);
    m_DelKonf->setGeometry(250, row1, 100, 25);
    m_DelOldBtn->setGeometry(354, row1, 170, 25);
    m_TestBtn->setGeometry(528, row1, 190, 25);
    m_OKBitBtn->setGeometry(868, row1, 110, 25);
    m_Telem->setGeometry(12, row2, 120, 24);
    m_BuTestWDI->setGeometry(136, row2, 150, 24);
    m_BuVS->setGeometry(290, row2, 150, 24);
    m_JustDisp->setGeometry(448, row2, 140, 24);
    m_setupPanel->setGeometry(592, row2, 150, 24);
    m_rgSelKom->setGeometry(746, row2, 232, 24);
    m_StatusBar1->setGeometry(0, h - 20, ClientWidth, 20);
    placeDIBoards();
}

void TMainFormT::viewInputs() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    bool anyWatchdog = false;
    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        const std::int32_t type = cfg.Bls[i].type;
        c.panel->setText(q(inputCaption(i, type)));
        c.wd->setVisible(type != 0 && cfg.WDINT[i] != 0);
        // isVisibleTo ignores whether the form itself is shown yet; isVisible would be false for
        // every input while the form is hidden, and the test button would vanish.
        anyWatchdog = anyWatchdog || c.wd->isVisibleTo(this);
    }
    m_BuTestWDI->setVisible(anyWatchdog);
}

void TMainFormT::viewSwitchers() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherControls& c = m_switchers[s];
        const std::int32_t code = cfg.Kms[s].type;
        c.panel->setText(code != 0 ? q(switcherCaption(code, m_ctx.screen.ScrSwitcherPort[s]))
                                   : QString());
        const auto captions = outputCaptions(code);
        for (int k = 0; k < 4; ++k)
            c.outputs[k]->setText(q(captions[k]));
    }
    // The channel set-up group: one item per switcher it can start, the first selected.
    for (QRadioButton* item : m_setupItems) {
        // The old items are taken out of the group and deleted before new ones are made, so a
        // repeated view does not pile up buttons or reuse an id.
        m_setupGroup->removeButton(item);
        delete item;
    }
    m_setupItems.clear();
    // Filled from the same configuration as the captions below, so the switcher list and the items
    // change together.
    m_setupSwitchers = setupGroupSwitchers(cfg);
    const auto items = setupGroupItems(cfg);
    for (std::size_t n = 0; n < items.size(); ++n) {
        auto* item = new QRadioButton(q(items[n]), m_rgSelKom);
        item->setObjectName(QStringLiteral("rgSelKom%1").arg(n));
        item->setFocusPolicy(Qt::NoFocus);
        m_rgSelKom->layout()->addWidget(item);
        // The id is the item's position in the list, counted from 0.
        m_setupGroup->addButton(item, static_cast<int>(n));
        m_setupItems.push_back(item);
    }
    // With no switcher to set up the list is empty and front must not be called.
    if (!m_setupItems.empty())
        m_setupItems.front()->setChecked(true);
}

// Fills the board captions and numbers, and also stores the first and last input numbers in m_ctx,
// so they are renewed with each view.
void TMainFormT::viewDIBoards() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    const DINumbers numbers = diNumbers(cfg);
    std::copy(numbers.first.begin(), numbers.first.begin() + 4, m_ctx.DIFirstNum.begin());
    m_ctx.DILastNum = numbers.last;
    // Runs one step past the DI boards; the last step, k equal to DIBoardCount, stands for the
    // watchdog board.
    for (int k = 0; k <= DIBoardCount; ++k) {
        DIBoardControls& board = k == DIBoardCount ? m_wdBoard : m_diBoards[k];
        const DIBoardEntry& entry = k == DIBoardCount ? cfg.DIBWD : cfg.DIBs[k];
        const bool present = entry[0] != 0;
        board.panel->setText(
            present ? q(k == DIBoardCount ? wdBoardCaption(entry[0]) : diBoardCaption(entry))
                    : QString());
        int lastX = 0;
        for (int l = 0; l < 4; ++l) {
            for (int j = 0; j < 11; ++j) {
                ClickPanel* p = board.inputs[l][j];
                // The grid has 4 by 11 places, but a place may have no panel.
                if (p == nullptr)
                    continue;
                const bool shown = present && diPanelShown(k, l, j);
                p->setVisible(shown);
                // Remembers the last shown panel among the first nine of a link, so the last
                // number is placed over it; the panels at 9 and 10 do not move that number.
                if (shown && j < 9)
                    lastX = p->x();
            }
        }
        if (present) {
            // The watchdog board is numbered by itself from 1 to 8, matching the eight panels that
            // diPanelShown allows it.
            const int first = k == DIBoardCount ? 1 : numbers.first[k];
            const int last = k == DIBoardCount ? 8 : numbers.last[k];
            board.firstNumber->setText(QString::number(first));
            board.lastNumber->setText(QString::number(last));
            const ClickPanel* firstPanel = board.inputs[0][0];
            board.firstNumber->setGeometry(firstPanel->x() - 6, firstPanel->y() - 10, 20, 10);
            board.lastNumber->setGeometry(lastX - 6, firstPanel->y() - 10, 20, 10);
        }
        for (QWidget* w : std::initializer_list<QWidget*>{
                 board.panel, board.test, board.firstNumber, board.lastNumber, board.ruler,
                 board.open, board.allNC, board.legendNC, board.allNO, board.legendNO})
            w->setVisible(present);
        // Puts the caption panel behind its siblings, so it does not cover the controls lying over
        // it.
        board.panel->lower();
    }
    diModeColours();
}

// For a DI board, entry[1] is the number of links and entry[2 + link] the size of each. With
// entry[1] at 2, link 1 takes its size from entry[3] and link 2 shows nothing; a size of 0 also
// hides the link.
bool TMainFormT::diPanelShown(int board, int link, int input) const {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    if (board == DIBoardCount)
        return link == 0 && input < 8;
    const DIBoardEntry& entry = cfg.DIBs[board];
    if (link >= entry[1] || link >= 4)
        return false;
    const std::uint8_t size = entry[2 + link];
    if (size == 0)
        return false;
    return input < diPanelsOfLink(size);
}

// Index DIBoardCount means the watchdog board. The reference is to the live configuration, so the
// click handlers change it directly.
DIBoardEntry& TMainFormT::diEntry(int board) {
    return board == DIBoardCount ? m_ctx.EquipConfig.DIBWD : m_ctx.EquipConfig.DIBs[board];
}

// Bright colours mean the modes can be changed with no link pair open: mode 1 is lime then and
// green otherwise. Mode 2 is silver during the whole edit and blends into the form outside it.
void TMainFormT::diModeColours() {
    const bool editing = m_ctx.edit.editing;
    const bool idleEdit = editing && !m_ctx.edit.pending;
    for (int k = 0; k <= DIBoardCount; ++k) {
        DIBoardControls& board = k == DIBoardCount ? m_wdBoard : m_diBoards[k];
        const DIBoardEntry& entry = diEntry(k);
        for (int l = 0; l < 4; ++l) {
            for (int j = 0; j < 11; ++j) {
                ClickPanel* p = board.inputs[l][j];
                if (p == nullptr)
                    continue;
                const int mode = diMode(entry, l, j);
                const QColor colour = mode == 1   ? (idleEdit ? style::Lime : style::Green)
                                      : mode == 2 ? (editing ? style::Silver : style::Menu)
                                                  : style::Menu;
                p->setColours(colour, Qt::black);
                // Depends on editing alone, like the check in diInputClicked, so modes can be
                // switched even between the two clicks of a link.
                p->setEnabled(editing);
            }
        }
        board.allNC->setColours(idleEdit ? style::Lime : style::Green, Qt::black);
        board.allNO->setColours(editing ? style::Silver : style::Menu, Qt::black);
        board.allNC->setEnabled(editing);
        board.allNO->setEnabled(editing);
    }
}

// Overwrites whatever was entered with the configuration, which is also how linkClicked takes back
// a box clicked outside an edit.
void TMainFormT::ValuesToScr() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    m_CSpinBN->setValue(cfg.ChanBNC);
    // A negative last number is shown as 0, and ValuesFromScr applies the same lower limit.
    m_Label2->setText(QString::number(std::max(cfg.LastCamera, 0)));
    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        setSpin(c.cameras, cameraSpinMaximum(cfg, i), cfg.Cameras[i]);
        c.link->setChecked(cfg.Bls[i].link != 0);
    }
    for (int s = 0; s < SwitcherCount; ++s) {
        for (int k = 0; k < 4; ++k)
            m_switchers[s].outputs[k]->setChecked(outputWord(cfg.Kms[s], k) != 0);
        for (int r = 0; r < 4; ++r) {
            m_switchers[s].branch[r].on->setChecked(cfg.BranchOn[s][r] != 0);
            m_switchers[s].branch[r].modules->setValue(cfg.BranchModules[s][r]);
            // A count of 0 leaves the text blank instead of showing "= 0".
            m_switchers[s].branch[r].cameras->setText(
                cfg.BranchCameras[s][r] != 0 ? QStringLiteral("= %1").arg(cfg.BranchCameras[s][r])
                                             : QString());
        }
    }
    m_kbdWD->setChecked(cfg.KbdWD != 0);
}

ScreenValues TMainFormT::ValuesFromScr() const {
    ScreenValues v;
    v.firstCamera = m_CSpinBN->value();
    // The last number has no input control and is taken from its label; text that is not a number
    // converts to 0.
    v.lastCamera = std::max(m_Label2->text().toInt(), 0);
    for (int i = 0; i < InputCountMax; ++i)
        v.cameras[i] = m_inputs[i].cameras->value();
    for (int s = 0; s < SwitcherCount; ++s) {
        for (int r = 0; r < 4; ++r) {
            v.branchOn[s][r] = m_switchers[s].branch[r].on->isChecked() ? 1 : 0;
            v.branchModules[s][r] = m_switchers[s].branch[r].modules->value();
        }
    }
    v.keyboardWatchdog = m_kbdWD->isChecked();
    return v;
}

void TMainFormT::setSpin(QSpinBox* spin, int maximum, int value) {
    // The range comes first: going from a maximum of 16 to 32 with a value of 20, the opposite
    // order would leave 16. A negative maximum becomes 0, so the range cannot turn round.
    spin->setRange(0, std::max(maximum, 0));
    spin->setValue(value);
}

// Derives colours and enabling from the configuration and the edit state only, so it can be called
// again after any change to either.
void TMainFormT::EnablesColors() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    const EditState& edit = m_ctx.edit;
    const LinkEnabling links = linkEnabling(cfg, edit);
    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherControls& c = m_switchers[s];
        for (int k = 0; k < 4; ++k)
            c.outputs[k]->setEnabled(links.output[s][k]);
        // The same condition as in konfigPanelClicked, so the dialogs do not open between the two
        // clicks of a link.
        c.konfig->setEnabled(edit.editing && !edit.pending);
        if (edit.editing)
            c.konfig->setColours(style::BtnFace, Qt::black);
        else
            c.konfig->setColours(style::Teal, style::Silver);
        for (BranchRow& row : c.branch) {
            row.on->setEnabled(edit.editing);
            row.modules->setEnabled(edit.editing);
        }
    }
    // The keyboard watchdog can be chosen only while no watchdog board is present.
    m_kbdWD->setEnabled(edit.editing && !edit.pending && cfg.DIBWD[0] == 0);
    m_CSpinBN->setEnabled(edit.editing);
    setBase(m_CSpinBN, edit.editing ? QColor(Qt::white) : style::BtnFace);
    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        c.link->setEnabled(links.input[i]);
        const std::int32_t state = cfg.EdLinkState[i];
        const std::int32_t type = cfg.Bls[i].type;
        QFont f = c.panel->font();
        // States 0 and 2 keep the plain look; any other state marks the input teal and bold.
        if (state != 2 && state != 0) {
            setColours(c.panel, style::Teal, style::Menu);
            f.setBold(true);
        } else {
            const QColor background = type != TypeTw                    ? style::Menu
                                      : m_ctx.detection.TwModel[i] == 0 ? style::Yellow
                                                                        : style::Aqua;
            setColours(c.panel, background, Qt::black);
            f.setBold(false);
        }
        c.panel->setFont(f);

        bool spinOn = false;
        QColor base = style::BtnFace;
        if (edit.editing && type != 0) {
            if (state == 2) {
                spinOn = true;
                // A state ending in 1 holds the switcher index in its tens: 31 means index 3, and
                // 1 means index 0.
                base = Qt::white;
            } else if (state > 0 && state % 10 == 1) {
                const std::int32_t code = cfg.Kms[state / 10].type;
                // The count of a kind 3 switcher is set by ConfigHalvor, so the spin stays locked
                // but gets its own shade.
                if (switcherKind(code) == 3) {
                    base = style::Light3D;
                } else if (code != BranchSwitcherCode) {
                    spinOn = true;
                    base = Qt::white;
                }
            }
        }
        c.cameras->setEnabled(spinOn);
        setBase(c.cameras, base);
    }
    diModeColours();
    update();
}

// Visibility here follows the equipment, not the edit state. The camera spins are left out,
// because theirs depends on the links and is settled in placeCameraSpins.
void TMainFormT::Visibles() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherControls& c = m_switchers[s];
        const std::int32_t code = cfg.Kms[s].type;
        const std::int32_t kind = switcherKind(code);
        c.panel->setVisible(code != 0);
        for (QCheckBox* box : c.outputs)
            box->setVisible(code != 0);
        // The dialogs of the panel serve Glimmar links (kind 3) and monitor outputs (8, 9).
        c.konfig->setVisible(kind == 3 || kind == 8 || kind == 9);
        c.console->setVisible(kind == 4);
        c.consoleTest->setVisible(kind == 4);
        // The same flag decides in readBranchControls whether the rows are read, so hidden rows do
        // not reach the configuration.
        const bool branch = cfg.BranchSwitcher[s] != 0;
        for (BranchRow& row : c.branch) {
            row.on->setVisible(branch);
            row.modules->setVisible(branch);
            row.text->setVisible(branch);
            row.cameras->setVisible(branch);
        }
    }
    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        const std::int32_t type = cfg.Bls[i].type;
        c.panel->setVisible(type != 0);
        c.link->setVisible(type != 0 && type != TypeTw);
        c.sync->setVisible(type != 0);
        c.test->setVisible(type != 0);
    }
}

void TMainFormT::VisiblesRemove() {
    placeCameraSpins();
}

// An input on output 1 has its camera spin beside that switcher, an unlinked one keeps it in its
// own row, and a link to a higher output hides it.
void TMainFormT::placeCameraSpins() {
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    // Hidden first, because only input 0 shows it again; if that input has no visible spin, the
    // label stays away.
    m_allCamerasLabel->setVisible(false);
    for (int i = 0; i < InputCountMax; ++i) {
        InputControls& c = m_inputs[i];
        const std::int32_t type = cfg.Bls[i].type;
        const int y = style::InputTop + style::InputPitch * i;
        const auto link = decodeLink(cfg.Bls[i].link);
        // Lowering the maximum also cuts a larger value already in the spin.
        c.cameras->setMaximum(cameraSpinMaximum(cfg, i));
        if (type == 0 || (link && link->output > 1)) {
            c.cameras->setVisible(false);
            continue;
        }
        c.cameras->setVisible(true);
        if (link && link->output == 1) {
            const QPoint at = m_switchers[link->switcherIndex].spinPlace;
            c.cameras->move(at);
            if (i == 0) {
                m_allCamerasLabel->setGeometry(at.x() - 84, at.y() + 2, 80, 18);
                m_allCamerasLabel->setVisible(true);
            }
        } else {
            // The row follows the input index: input 3 stands at 36 + 24 * 3 = 108.
            c.cameras->move(798, y);
            if (i == 0) {
                m_allCamerasLabel->setGeometry(786, 14, 80, 18);
                m_allCamerasLabel->setVisible(true);
            }
        }
    }
}

// Mode 2 also locks the main buttons and hides two of them. Another mode later restores only the
// label colour; the main buttons return through MainButtons, and m_BuVS has to be enabled by the
// caller.
void TMainFormT::TestButtons(int mode) {
    const TestButtonStates states = testButtonStates(m_ctx.EquipConfig, m_ctx.detection, mode);
    for (int i = 0; i < InputCountMax; ++i) {
        m_inputs[i].test->setEnabled(states.input[i]);
        m_inputs[i].sync->setEnabled(states.sync[i]);
    }
    for (int s = 0; s < SwitcherCount; ++s)
        m_switchers[s].consoleTest->setEnabled(states.switcher[s]);
    for (int k = 0; k < DIBoardCount; ++k)
        m_diBoards[k].test->setEnabled(states.diBoard[k]);
    m_wdBoard.test->setEnabled(states.wdBoard);
    if (mode == 2) {
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_ButKon, m_SetKonf, m_DelKonf, m_DelOldBtn, m_TestBtn, m_OKBitBtn, m_JustDisp,
                 m_setupPanel, m_rgSelKom, m_Telem, m_BuTestWDI, m_BuVS})
            w->setEnabled(false);
        m_JustDisp->setVisible(false);
        m_Telem->setVisible(false);
        setColours(m_kbdWDLabel, style::Menu, style::Gray);
    } else {
        setColours(m_kbdWDLabel, style::Menu, Qt::black);
    }
}

void TMainFormT::MainButtons(const MainButtonStates& b) {
    m_ButKon->setEnabled(b.edit);
    m_SetKonf->setEnabled(b.apply);
    // Only the enabling is set here; viewInputs decides whether the button is visible.
    m_BuTestWDI->setEnabled(b.wdInternal);
    // Telemetry also needs at least one detected board, whatever the requested state says.
    const bool telemetry = b.telemetry && m_ctx.detection.BoardCount > 0;
    m_Telem->setEnabled(telemetry);
    m_Telem->setVisible(telemetry);
    m_OKBitBtn->setEnabled(b.exit);
    for (QWidget* w : std::initializer_list<QWidget*>{m_JustDisp, m_setupPanel, m_rgSelKom}) {
        w->setVisible(b.setup >= 0);
        w->setEnabled(b.setup == 1);
    }
    m_TestBtn->setEnabled(b.search);
    m_DelOldBtn->setEnabled(b.remove);
    m_DelKonf->setEnabled(b.cancel);
}

}  // namespace vesk::testtool
