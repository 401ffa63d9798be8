/*
 * Edits how many cameras hang on each of eight links and which link type is used, and lets single
 * relays be switched by hand meanwhile. Control starts with setSwitcher(), which only stores an
 * index; showing the dialog then reads the record, finds the board, fills the controls and puts
 * the board into mode 11. Each choice of link type passes through choose() and fillLinks(), which
 * reload the controls from the record. done() leaves mode 11 and stores the result, whether the
 * dialog is accepted or rejected.
 */
#include "testtool/shell/HalvorDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace vesk::testtool {

namespace {

// The relay panel starts at NarrowWidth - 2 = 362 and is 98 wide, so it ends at 460 and needs
// WideWidth.
constexpr int NarrowWidth = 364;
constexpr int WideWidth = 480;
constexpr int DialogHeight = 300;

}  // namespace

TFHalvor::TFHalvor(VeskTestContext& context, QWidget* parent) : QDialog(parent), m_ctx(context) {
    setObjectName(QStringLiteral("FHalvor"));
    setWindowTitle(QStringLiteral("Конфигурация камер коммутатора"));
    setFixedSize(NarrowWidth, DialogHeight);

    auto* group = new QGroupBox(QStringLiteral("Тип звеньев комм"), this);
    group->setGeometry(12, 8, 150, 70);
    const char* texts[3] = {" 12x2", "   6x2", " 1x1"};
    for (int n = 0; n < 3; ++n) {
        m_choices[n] = new QRadioButton(QString::fromUtf8(texts[n]), group);
        m_choices[n]->setObjectName(QStringLiteral("rgType%1").arg(n));
        m_choices[n]->setGeometry(10, 20 + 22 * n, 120, 20);
        // clicked() is not emitted by setChecked(), so choose() can set the button itself without
        // being called again.
        connect(m_choices[n], &QRadioButton::clicked, this, [this, n] { choose(n); });
    }
    // Hidden but still created, because choose(2) checks it when the record holds that model.
    m_choices[2]->setVisible(false);

    auto* heading = new QLabel(QStringLiteral("Звено     Камер"), this);
    heading->setGeometry(180, 8, 160, 18);
    for (int r = 0; r < 8; ++r) {
        auto* name = new QLabel(QString::number(r + 1), this);
        name->setGeometry(190, 30 + 26 * r, 30, 22);
        m_links[r] = new QSpinBox(this);
        m_links[r]->setObjectName(QStringLiteral("LinkCount%1").arg(r + 1));
        m_links[r]->setGeometry(240, 30 + 26 * r, 60, 22);
    }

    m_relayPanel = new QGroupBox(QStringLiteral("Тест реле"), this);
    m_relayPanel->setObjectName(QStringLiteral("PanRele"));
    m_relayPanel->setGeometry(NarrowWidth - 2, 8, 98, 250);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            auto* box = new QCheckBox(QString::number(r + 1 + 8 * c), m_relayPanel);
            box->setObjectName(QStringLiteral("Rele%1_%2").arg(r + 1).arg(c));
            box->setGeometry(8 + 44 * c, 22 + 26 * r, 42, 20);
            box->setVisible(c < 2);
            connect(box, &QCheckBox::clicked, this, [this, r, c] { relayClicked(r, c); });
            m_relays[r][c] = box;
        }
    }

    auto* exit = new QPushButton(QStringLiteral("Выход"), this);
    exit->setObjectName(QStringLiteral("BitBtn1"));
    exit->setGeometry(12, DialogHeight - 40, 100, 28);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
}

TFHalvor::~TFHalvor() = default;

void TFHalvor::setSwitcher(int s) {
    m_switcher = s;
}

void TFHalvor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const SwitcherEntry& sw = m_ctx.EquipConfig.Kms[m_switcher];
    setWindowTitle(QStringLiteral("Конфигурация камер коммутатора %1").arg(m_switcher + 1));
    const auto main = outputInput(sw.out1);
    // The board comes from the input wired to the first output, or else from the port: port 3
    // gives board 2. Anything out of range becomes -1, which turns off mode 11 and the relay
    // clicks.
    m_board = main ? *main : sw.port - 1;
    if (m_board < 0 || m_board >= InputCountMax)
        m_board = -1;
    const std::int32_t model = switcherInputs(sw.type);
    choose(model == 15 ? 1 : model == 16 ? 2 : 0);
    m_mode11 = false;
    // A result of 0 counts as success; the flag makes done() reset the board only if it was really
    // switched.
    if (m_board >= 0)
        m_mode11 = m_ctx.driver.DDLLDigInit(m_board, 11, sw.port, 0, 0, 0) == 0;
}

void TFHalvor::choose(int n) {
    m_choice = n;
    m_choices[n]->setChecked(true);
    m_linkCount = 8;
    const bool relays = n == 1;
    m_relayPanel->setVisible(relays);
    setFixedSize(relays ? WideWidth : NarrowWidth, DialogHeight);
    fillLinks();
}

void TFHalvor::fillLinks() {
    const auto& table = m_ctx.EquipConfig.KommTable[m_switcher];
    const int maximum = m_choice == 0 ? 16 : 8;
    for (int r = 0; r < 8; ++r) {
        // The range is set before the value, since a spin box clips values to its current range. A
        // stored 12 becomes 8 for the types other than 12x2.
        m_links[r]->setRange(0, maximum);
        m_links[r]->setValue(std::min<int>(table[r], maximum));
        m_links[r]->setEnabled(r < m_linkCount);
        for (int c = 0; c < 8; ++c)
            m_relays[r][c]->setEnabled(r < m_linkCount && c < 2);
    }
}

void TFHalvor::relayClicked(int row, int column) {
    if (m_board < 0)
        return;
    // Relay indexes run down the columns: row 2, column 1 gives 10, the box captioned 11.
    m_ctx.driver.DDLLBtMessage(m_board, row + 8 * column,
                               m_relays[row][column]->isChecked() ? 1 : 0, 1);
}

void TFHalvor::done(int result) {
    if (m_mode11) {
        m_ctx.driver.DDLLDigInit(m_board, 0, 0, 0, 0, 0);
        m_mode11 = false;
    }
    TEquipConfig& cfg = m_ctx.EquipConfig;
    auto& rele = cfg.Rele2e[m_switcher];
    if (m_choice == 1)
        rele = {static_cast<std::uint8_t>(m_board + 1), 8, 16, 0};
    else
        rele = {0, 0, 0, 0};
    // Choices 0, 1 and 2 are stored as types 314, 315 and 316.
    const std::int32_t type = 314 + m_choice;
    cfg.Kms[m_switcher].type = type;
    m_ctx.screen.ScrSwitcherType[m_switcher] = type;
    auto& table = cfg.KommTable[m_switcher];
    table = {};
    m_cameras = 0;
    for (int r = 0; r < m_linkCount; ++r) {
        table[r] = static_cast<std::uint8_t>(m_links[r]->value());
        m_cameras += table[r];
    }
    // Called last, so the record and cameraCount() are complete when the caller regains control.
    QDialog::done(result);
}

}  // namespace vesk::testtool
