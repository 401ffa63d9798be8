// TMainFormT: editing and applying the configuration, removing equipment, the equipment
// search, and the dialogs of the "Конфигурация" panels.
#include "platform/SystemControl.h"
#include "testtool/shell/ClickPanel.h"
#include "testtool/shell/HalvorDialog.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/MainFormStyle.h"
#include "testtool/shell/MonitorDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <numeric>

namespace vesk::testtool {

namespace {

// Moves the main form between viewing and editing the equipment configuration. Starting an edit
// copies the configuration and the screen values, so cancelling can put them back; applying
// recounts the cameras, checks the result, writes the registry and rebuilds the view. During an
// edit, link clicks work in pairs whose state is kept in m_ctx.edit, and the branch rows, camera
// spins and DI modes feed the live configuration. Removal and search rewrite that same
// configuration and finish in initMForm.
MainButtonStates editingButtons(const TEquipConfig& config) {
    MainButtonStates b;
    b.apply = true;
    b.cancel = true;
    // MainButtons hides the channel set-up controls for -1, shows them disabled for 0 and enables
    // them only for 1.
    b.setup = config.SetupCount > 0 ? 0 : -1;
    return b;
}

}  // namespace

// Both copies are taken before any control becomes editable, because DelKonfClick restores from
// them. IPCopyMade is cleared so that the end of the edit acts on the folders only if the flag was
// set during it.
void TMainFormT::ButKonClick() {
    m_ctx.files.IPCopyMade = false;
    m_ctx.EquipConfigCopy = m_ctx.EquipConfig;
    m_screenCopy = m_ctx.screen;
    // Resetting the whole state also drops a first link click left waiting for its second.
    m_ctx.edit = {};
    m_ctx.edit.editing = true;
    update();
    MainButtons(editingButtons(m_ctx.EquipConfig));
    m_BuVS->setEnabled(false);
    TestButtons(1);
    EnablesColors();
    m_Timer1->start();
}

// Undoes everything done to the configuration and screen values since ButKonClick; outside an edit
// the copies are not touched.
void TMainFormT::DelKonfClick() {
    if (!m_ctx.edit.editing)
        return;
    m_Timer1->stop();
    m_ctx.EquipConfig = m_ctx.EquipConfigCopy;
    m_ctx.screen = m_screenCopy;
    // Must precede ViewConfig, which picks colours and enabled controls from the edit state.
    m_ctx.edit = {};
    if (m_ctx.files.IPCopyMade)
        m_ctx.files.DoOldMainFolder();
    m_ctx.files.IPCopyMade = false;
    ViewConfig();
    MainButtons(idleMainButtons(m_ctx.EquipConfig));
    TestButtons(0);
    m_BuVS->setEnabled(true);
}

// A refusal returns before the timer is stopped or the edit state cleared, so the user stays in
// the edit and can correct it or still cancel.
void TMainFormT::SetKonfClick() {
    if (!m_ctx.edit.editing)
        return;
    TEquipConfig& cfg = m_ctx.EquipConfig;
    // The numbering as the screen shows it now, then a check that it fits the channel table.
    OnTim1();
    // Read after OnTim1, which may have changed the first number, the camera spins and the
    // last-number label that are collected here.
    const ScreenValues values = ValuesFromScr();
    if (const auto refusal = applyRefusal(cfg, values)) {
        m_ctx.reporter.show(
            {refusal->caption, refusal->text, MessageIcon::Critical, MessageButtons::Ok, true});
        return;
    }

    m_Timer1->stop();
    m_ctx.edit = {};
    if (m_ctx.files.IPCopyMade)
        m_ctx.files.DoNewMainFolder();
    m_ctx.files.IPCopyMade = false;
    m_kbdWD->setChecked(Def1part(cfg, m_ctx.screen, values));
    Def2part(cfg);
    Def3part(cfg);
    TestButtons(0);
    m_ctx.files.WriteRegistry(cfg);
    // The read goes into the same cfg, so the second write and the view below work with whatever
    // the read left there.
    m_ctx.files.ReadRegistry(cfg);
    m_ctx.files.WriteRegistry(cfg);
    m_ctx.openCaptureDriver();
    initMForm();
    m_BuVS->setEnabled(true);

    // A COM switcher: the serial driver is checked for being the maker's.
    const auto com = std::find_if(cfg.Kms.begin(), cfg.Kms.end(), [](const SwitcherEntry& sw) {
        const std::int32_t kind = switcherKind(sw.type);
        return kind == 1 || kind == 4;
    });
    // Without such a switcher the apply ends here; with several, only the first in Kms order is
    // probed.
    if (com == cfg.Kms.end())
        return;
    // The stored port is one higher than the number passed, so port 1 is opened as 0. A failure
    // does not undo the apply, which is already in the registry.
    if (!m_ctx.comPort.ResetPort(com->port - 1, 0)) {
        m_ctx.reporter.show({"Ошибка", "Ошибка инициализации порта", MessageIcon::Critical,
                             MessageButtons::Ok, true});
        return;
    }
    const int version = m_ctx.comPort.GetSerialVers();
    // Closed before the version is judged, so the port is not held while the messages are open.
    m_ctx.comPort.ClosePort();
    if (version != 0)
        return;
    // The maker's serial driver would be replaced and the computer restarted; this system
    // has neither, which the platform says.
    m_ctx.reporter.show({"Сообщение",
                         "  Сейчас будет переустанавливаться Serial-драйвер \n После закрытия "
                         "этого окна компьютер будет перегружен",
                         MessageIcon::Information, MessageButtons::Ok, true});
    const auto registration =
        platform::registerDriver({" -name", " \"serial\" ", " -file", " serialvesk", " delete"});
    // Success is silent; only a failed registration shows its text.
    if (!registration)
        m_ctx.reporter.show(
            {"Сообщение", registration.text(), MessageIcon::Information, MessageButtons::Ok, true});
}

void TMainFormT::DelOldBtnClick() {
    TEquipConfig& cfg = m_ctx.EquipConfig;
    m_ctx.screen.ScrSwitcherType = {};
    m_ctx.screen.ScrSwitcherPort = {};
    Clear1part(cfg, m_ctx.screen, 0);
    // The IP cameras belong to their set-up program, which keeps them.
    takeIpCameras(cfg, m_ctx.detection, m_ctx.files.IPCameraCount());
    Init2part(cfg);
    Def3part(cfg);
    TestButtons(0);
    m_ctx.files.WriteRegistry(cfg);
    initMForm();
}

// Switchers without branches are skipped, so their stored branch values stay as they are.
void TMainFormT::readBranchControls() {
    TEquipConfig& cfg = m_ctx.EquipConfig;
    for (int s = 0; s < SwitcherCount; ++s) {
        if (cfg.BranchSwitcher[s] == 0)
            continue;
        for (int r = 0; r < 4; ++r) {
            cfg.BranchOn[s][r] = m_switchers[s].branch[r].on->isChecked() ? 1 : 0;
            cfg.BranchModules[s][r] = m_switchers[s].branch[r].modules->value();
        }
        // Zeroed because OnTim1 refills only the rows switched on; a row switched off would
        // otherwise keep its old count.
        cfg.BranchCameras[s] = {};
    }
}

// Rebuilds the camera counts from the controls, then the first and last camera numbers from their
// sum. An input with a state below 1 counts as 0, one on output 1 of a branch switcher takes the
// sum of the rows, and the others take their spin.
void TMainFormT::OnTim1() {
    TEquipConfig& cfg = m_ctx.EquipConfig;
    readBranchControls();
    for (int i = 0; i < InputCountMax; ++i) {
        const std::int32_t state = cfg.EdLinkState[i];
        if (state < 1) {
            cfg.Cameras[i] = 0;
            continue;
        }
        const auto link = decodeLink(cfg.Bls[i].link);
        if (link && link->output == 1 && cfg.BranchSwitcher[link->switcherIndex] != 0) {
            const int s = link->switcherIndex;
            std::int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                if (cfg.BranchOn[s][r] == 0)
                    continue;
                // Rows with 2 and 5 modules give 7 and 16 cameras, 23 in all; a row switched on
                // with 0 modules still counts 1.
                cfg.BranchCameras[s][r] = cfg.BranchModules[s][r] * 3 + 1;
                sum += cfg.BranchCameras[s][r];
                m_switchers[s].branch[r].cameras->setText(
                    QStringLiteral("= %1").arg(cfg.BranchCameras[s][r]));
            }
            cfg.Cameras[i] = sum;
            // Raised before the value is set, since a spin box cuts a value to its maximum: 23
            // under a maximum of 16 would show 16.
            m_inputs[i].cameras->setMaximum(std::max(m_inputs[i].cameras->maximum(), sum));
            m_inputs[i].cameras->setValue(sum);
            continue;
        }
        cfg.Cameras[i] = m_inputs[i].cameras->value();
        // Only this path stores EdCameras here, so unlinked and branch-fed inputs leave theirs
        // alone.
        cfg.EdCameras[i] = cfg.Cameras[i];
    }
    const std::int32_t sum = std::accumulate(cfg.Cameras.begin(), cfg.Cameras.end(), 0);
    const Numbering n = cameraNumbering(cfg.ChanBNC, m_CSpinBN->value(), sum);
    cfg.ChanBNC = n.ChanBNC;
    cfg.LastCamera = n.LastCamera;
    // The range goes first, or the old one could cut the new first number.
    if (n.spinRange)
        m_CSpinBN->setRange((*n.spinRange)[0], (*n.spinRange)[1]);
    if (m_CSpinBN->value() != cfg.ChanBNC)
        m_CSpinBN->setValue(cfg.ChanBNC);
    // ValuesFromScr parses this label back, so it must stay a bare number.
    m_Label2->setText(QString::number(cfg.LastCamera));
    for (int s = 0; s < SwitcherCount; ++s) {
        const std::int32_t code = cfg.Kms[s].type;
        const std::int32_t kind = switcherKind(code);
        if (kind == 3)
            m_switchers[s].panel->setText(
                QString::fromStdString(switcherCaption(code, m_ctx.screen.ScrSwitcherPort[s])));
        if (kind == 8 || kind == 9) {
            const auto captions = outputCaptions(code);
            for (int k = 0; k < 4; ++k)
                m_switchers[s].outputs[k]->setText(QString::fromStdString(captions[k]));
        }
    }
    diModeColours();
}

void TMainFormT::outputBoxClicked(int switcher, int output) {
    linkClicked(
        {LinkClick::Output, switcher, output, m_switchers[switcher].outputs[output]->isChecked()});
}

void TMainFormT::inputBoxClicked(int input) {
    linkClicked({LinkClick::Input, input, 0, m_inputs[input].link->isChecked()});
}

// The first click is only stored; the second goes to Links together with it, in click order, and
// closes the pair. Outside an edit, ValuesToScr sets the boxes back to the stored links.
void TMainFormT::linkClicked(const LinkClick& click) {
    EditState& edit = m_ctx.edit;
    if (!edit.editing) {
        ValuesToScr();
        return;
    }
    if (!edit.pending) {
        edit.first = click;
        edit.pending = true;
        update();
        // Which boxes may be clicked depends on the waiting first click, so the enabling is worked
        // out again.
        EnablesColors();
        return;
    }
    edit.second = click;
    edit.pending = false;
    Links(m_ctx.EquipConfig, edit.first, edit.second);
    refreshAfterLinks();
}

void TMainFormT::refreshAfterLinks() {
    TEquipConfig& cfg = m_ctx.EquipConfig;
    update();
    // Def2part reports the inputs whose counts changed, and setSpin adjusts the range along with
    // the value.
    for (const SpinChange& change : Def2part(cfg))
        setSpin(m_inputs[change.input].cameras, cameraSpinMaximum(cfg, change.input), change.value);
    // The boxes show the words as they are now, whatever was clicked.
    for (int i = 0; i < InputCountMax; ++i)
        m_inputs[i].link->setChecked(cfg.Bls[i].link != 0);
    for (int s = 0; s < SwitcherCount; ++s) {
        const SwitcherEntry& sw = cfg.Kms[s];
        const std::int32_t words[4] = {sw.out1, sw.out2, sw.out3, sw.out4};
        for (int k = 0; k < 4; ++k)
            m_switchers[s].outputs[k]->setChecked(words[k] != 0);
    }
    EnablesColors();
    // Moves each camera spin to the place its new link calls for.
    VisiblesRemove();
}

// The change goes straight into the configuration; cancelling undoes it through the copy from
// ButKonClick.
void TMainFormT::diInputClicked(int board, int link, int input) {
    if (!m_ctx.edit.editing)
        return;
    toggleDiMode(diEntry(board), link, input);
    diModeColours();
}

void TMainFormT::diAllClicked(int board, bool normallyClosed) {
    if (!m_ctx.edit.editing)
        return;
    setAllDiModes(diEntry(board), normallyClosed);
    diModeColours();
}

// m_searching refuses a second start until the form has been rebuilt from the results.
void TMainFormT::TestBtnClick() {
    if (m_searching || m_ctx.edit.editing)
        return;
    m_searching = true;
    TEquipConfig& cfg = m_ctx.EquipConfig;
    MainButtons({});
    m_BuVS->setEnabled(false);
    TestButtons(1);
    searchEquipment(m_ctx.driver, m_ctx.clock, cfg, m_ctx.detection, m_ctx.screen,
                    [this](const std::string& text) {
                        setStatusText(QString::fromStdString(text));
                        // Paints at once; update would wait for the event loop, which does not run
                        // while this handler is busy.
                        repaint();
                    });
    linkFoundSwitchers(cfg, m_ctx.screen);
    // The controls still hold the values from before the search, as initMForm redraws them only
    // later.
    m_kbdWD->setChecked(Def1part(cfg, m_ctx.screen, ValuesFromScr()));
    cfg.Rele2e = {};
    Init2part(cfg);
    Def3part(cfg);
    TestButtons(0);
    m_ctx.files.WriteRegistry(cfg);
    initMForm();
    m_BuVS->setEnabled(true);
    setStatusText(QString());
    m_searching = false;
    m_ctx.reporter.show({"Сообщение", "Поиск оборудования закончен", MessageIcon::Information,
                         MessageButtons::Ok, true});
}

void TMainFormT::konfigPanelClicked(int s) {
    if (!m_ctx.edit.editing || m_ctx.edit.pending)
        return;
    ClickPanel* panel = m_switchers[s].konfig;
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    // Painted immediately, because the sleep blocks this thread and the pressed look would
    // otherwise not appear.
    panel->repaint();
    m_ctx.clock.sleepFor(std::chrono::milliseconds(100));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    const std::int32_t kind = switcherKind(m_ctx.EquipConfig.Kms[s].type);
    // Visibles shows the panel for kinds 3, 8 and 9 only, so the other branch serves kind 3.
    if (kind == 8 || kind == 9)
        ConfigMons(s);
    else
        ConfigHalvor(s);
}

void TMainFormT::ConfigHalvor(int s) {
    TFHalvor dialog(m_ctx, this);
    dialog.setSwitcher(s);
    dialog.exec();
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    const auto main = outputInput(cfg.Kms[s].out1);
    // Without a link on the first output the port picks the input: port 3 gives index 2, and port
    // 0 gives -1, which the range check drops.
    const int input = main ? *main : cfg.Kms[s].port - 1;
    if (input >= 0 && input < InputCountMax) {
        QSpinBox* spin = m_inputs[input].cameras;
        spin->setMaximum(std::max(spin->maximum(), dialog.cameraCount()));
        spin->setValue(dialog.cameraCount());
    }
    EnablesColors();
}

// Every switcher of kind 8 or 9 is checked, not just the clicked one; a single one without a first
// output link keeps the dialog closed.
void TMainFormT::ConfigMons(int s) {
    (void)s;
    const TEquipConfig& cfg = m_ctx.EquipConfig;
    for (const SwitcherEntry& sw : cfg.Kms) {
        const std::int32_t kind = switcherKind(sw.type);
        if ((kind == 8 || kind == 9) && sw.out1 == 0) {
            m_ctx.reporter.show({"Ошибка", "Отсутствует связь коммутатора с видеобластером",
                                 MessageIcon::Critical, MessageButtons::Ok, false});
            return;
        }
    }
    TFMon dialog(m_ctx, this);
    dialog.exec();
    EnablesColors();
}

}  // namespace vesk::testtool
