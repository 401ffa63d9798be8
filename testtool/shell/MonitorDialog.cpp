/*
 * Builds a fixed-size dialog that joins switcher output boxes to monitor boxes and draws the joins
 * as lines. The constructor lays out all the widgets once and hides the rows that do not apply;
 * afterwards nothing is created or moved. Each click goes to the MonitorEditor, which holds the
 * rules and the working feeds, and refresh() then copies the editor's answer back into the boxes,
 * labels and buttons and asks for a repaint. paintEvent() reads the same feeds, so boxes and lines
 * agree. The equipment record itself is written by the apply button.
 */
#include "testtool/shell/MonitorDialog.h"

#include "testtool/shell/MainFormStyle.h"
#include "testtool/shell/ViewRules.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace vesk::testtool {

namespace {

constexpr int PanelTop = 12;
constexpr int PanelPitch = 100;
constexpr int MonitorX = 440;
constexpr int MonitorPitch = 36;

}  // namespace

TFMon::TFMon(VeskTestContext& context, QWidget* parent)
    : QDialog(parent), m_ctx(context), m_editor(context.EquipConfig) {
    setObjectName(QStringLiteral("FMon"));
    setWindowTitle(QStringLiteral("Конфигурация  мониторов"));
    // Sixteen rows of 36 between the top margin of 12 and a button strip of 56 give a height of
    // 644.
    setFixedSize(720, PanelTop + MonitorPitch * MonitorCount + 56);
    const TEquipConfig& cfg = m_ctx.EquipConfig;

    // Counts the switchers with monitor outputs met so far. It sets the vertical slot of their
    // panels and, after the loop, how many monitor rows are visible.
    int shown = 0;
    for (int s = 0; s < SwitcherCount; ++s) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("PanSw%1").arg(s + 1));
        // Without this the label would leave its background unpainted and the Window colour set
        // below would not show.
        panel->setAutoFillBackground(true);
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, style::Teal);
        p.setColor(QPalette::WindowText, Qt::white);
        panel->setPalette(p);
        m_panels[s] = panel;
        const std::int32_t code = cfg.Kms[s].type;
        const bool monitors = hasMonitorOutputs(code);
        // Visible panels close up without gaps: if only switchers 0 and 2 have monitor outputs,
        // they stand at y 12 and 112. A hidden panel gets the slot of the next visible one, which
        // does no harm while it stays hidden.
        const int y = PanelTop + PanelPitch * shown;
        panel->setGeometry(12, y, 220, 88);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const std::string model = modelDesignation(code);
        // A code without a model name is shown by its numbers instead, inputs first and kind
        // second.
        panel->setText(QStringLiteral("                DEV-%1   ").arg(s + 1) +
                       QString::fromStdString(model.empty()
                                                  ? std::to_string(switcherInputs(code)) + " x " +
                                                        std::to_string(switcherKind(code))
                                                  : model));
        panel->setVisible(monitors);
        for (int c = 0; c < 4; ++c) {
            auto* box = new QCheckBox(QString::number(c + 5), this);
            box->setObjectName(QStringLiteral("Out%1_%2").arg(s + 1).arg(c + 5));
            box->setGeometry(240, y + 4 + 21 * c, 40, 18);
            box->setVisible(monitors);
            // clicked comes from the user's action and not from setChecked(), so refresh() can set
            // the boxes without starting another click. The box has already toggled when the
            // lambda runs, so isChecked() is the state after the click, as MonitorClick expects.
            connect(box, &QCheckBox::clicked, this, [this, s, c] {
                m_editor.click({false, s, c, 0, m_outputs[s][c]->isChecked()});
                refresh();
            });
            m_outputs[s][c] = box;
        }
        if (monitors)
            ++shown;
    }
    for (int m = 0; m < MonitorCount; ++m) {
        const int y = PanelTop + MonitorPitch * m;
        m_monitors[m] = new QCheckBox(this);
        m_monitors[m]->setObjectName(QStringLiteral("Mon%1").arg(m + 1));
        m_monitors[m]->setGeometry(MonitorX, y + 6, 18, 18);
        connect(m_monitors[m], &QCheckBox::clicked, this, [this, m] {
            m_editor.click({true, 0, 0, m, m_monitors[m]->isChecked()});
            refresh();
        });
        m_numbers[m] = new QLabel(QString::number(m + 1), this);
        m_numbers[m]->setGeometry(MonitorX + 22, y + 6, 20, 18);
        m_cameraLabels[m] = new QLabel(this);
        m_cameraLabels[m]->setObjectName(QStringLiteral("MonCams%1").arg(m + 1));
        m_cameraLabels[m]->setGeometry(MonitorX + 96, y + 6, 180, 18);
    }
    // The monitors of the switchers that have them: four for each, 16 in all.
    for (int m = 0; m < MonitorCount; ++m) {
        // With two visible switchers, monitors 0 to 7 pass (7 / 4 = 1 < 2) and 8 to 15 are hidden.
        // The rows depend on the number of visible switchers, not on which ones they are.
        const bool shownMonitor = m / 4 < shown;
        m_monitors[m]->setVisible(shownMonitor);
        m_numbers[m]->setVisible(shownMonitor);
        m_cameraLabels[m]->setVisible(shownMonitor);
    }

    const int buttons = height() - 40;
    m_edit = new QPushButton(QStringLiteral("Редактировать"), this);
    m_apply = new QPushButton(QStringLiteral("Применить"), this);
    m_cancel = new QPushButton(QStringLiteral("Отменить"), this);
    m_exit = new QPushButton(QStringLiteral("Выход"), this);
    int x = 12;
    for (QPushButton* b : {m_edit, m_apply, m_cancel, m_exit}) {
        b->setGeometry(x, buttons, 120, 28);
        x += 128;
    }
    connect(m_edit, &QPushButton::clicked, this, [this] {
        m_editor.startEditing();
        refresh();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] {
        m_editor.apply(m_ctx.EquipConfig);
        refresh();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_editor.cancel(m_ctx.EquipConfig);
        refresh();
    });
    connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);
    refresh();
}

TFMon::~TFMon() = default;

// Must follow every call that changes the editor. It also undoes the toggle Qt made on a box when
// the click did not change a feed, such as the first click of a pair.
void TFMon::refresh() {
    const bool editing = m_editor.editing();
    m_edit->setEnabled(!editing);
    m_exit->setEnabled(!editing);
    m_apply->setEnabled(editing);
    m_cancel->setEnabled(editing);
    for (int s = 0; s < SwitcherCount; ++s) {
        for (int c = 0; c < 4; ++c) {
            m_outputs[s][c]->setChecked(m_editor.outputChecked(s, c));
            m_outputs[s][c]->setEnabled(m_editor.outputEnabled(s, c));
        }
    }
    for (int m = 0; m < MonitorCount; ++m) {
        m_monitors[m]->setChecked(m_editor.monitorChecked(m));
        m_monitors[m]->setEnabled(m_editor.monitorEnabled(m));
        // The namespace is spelled out because the member function monitorLabel() would otherwise
        // hide the free function.
        m_cameraLabels[m]->setText(
            QString::fromStdString(testtool::monitorLabel(m_ctx.EquipConfig, m_editor.feeds(), m)));
    }
    // The lines are not widgets, so changed feeds become visible only through a repaint.
    update();
}

void TFMon::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // The strip from x 290 to 437, between the output boxes and the monitor boxes. Its height ends
    // above the buttons.
    const QRect area(290, 0, MonitorX - 292, height() - 48);
    painter.fillRect(area, style::BtnFace);
    // The three shapes of a monitor: screen, neck and foot.
    painter.setPen(QPen(Qt::black, 1));
    for (int m = 0; m < MonitorCount; ++m) {
        if (!m_monitors[m]->isVisible())
            continue;
        const int y = PanelTop + MonitorPitch * m;
        painter.setBrush(style::Gray);
        painter.drawRect(MonitorX + 46, y + 2, 36, 22);
        painter.drawRect(MonitorX + 61, y + 24, 6, 4);
        painter.drawRect(MonitorX + 54, y + 28, 20, 3);
    }
    // White lines mark editing, black ones the state at rest. The pen is set after the monitor
    // shapes so that they keep their thin black outline.
    painter.setPen(QPen(m_editor.editing() ? QColor(Qt::white) : QColor(Qt::black), 2));
    for (int m = 0; m < MonitorCount; ++m) {
        for (int s = 0; s < SwitcherCount; ++s) {
            const int c = m_editor.feeds().column[m][s];
            // The test for -1 has to come first, since c is then used as an index into m_outputs.
            if (c < 0 || !m_outputs[s][c]->isVisible() || !m_monitors[m]->isVisible())
                continue;
            const QRect box = m_outputs[s][c]->geometry();
            painter.drawLine(QPoint(box.right() + 2, box.center().y()),
                             QPoint(MonitorX - 2, m_monitors[m]->geometry().center().y()));
        }
    }
}

}  // namespace vesk::testtool
