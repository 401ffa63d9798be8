// TFMon, "Конфигурация  мониторов": which outputs 5..8 of the switchers of kinds 8 and 9
// feed which of 16 monitors. The result lives only in the working record's monitor table.
#pragma once

#include "testtool/shell/MonitorRules.h"
#include "testtool/shell/VeskTestContext.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vesk::testtool {

class TFMon : public QDialog {
    Q_OBJECT
public:
    TFMon(VeskTestContext& context, QWidget* parent = nullptr);
    ~TFMon() override;

    // The accessors index with at(), so a number out of range throws std::out_of_range instead of
    // reading past the array.
    QCheckBox* outputBox(int s, int c) const { return m_outputs.at(s).at(c); }
    QCheckBox* monitorBox(int m) const { return m_monitors.at(m); }
    QLabel* monitorLabel(int m) const { return m_cameraLabels.at(m); }
    QLabel* switcherPanel(int s) const { return m_panels.at(s); }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* exitButton() const { return m_exit; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    // Held by reference, so the context must outlive the dialog.
    VeskTestContext& m_ctx;
    // Holds its own copy of the feeds; edits stay here until apply() writes them to the record.
    MonitorEditor m_editor;
    // These widgets are created with the dialog as parent, so Qt deletes them with it and the
    // pointers are not owners.
    std::array<QLabel*, SwitcherCount> m_panels{};
    // Indexed by switcher, then by column 0 to 3; column 0 is the box labelled 5.
    std::array<std::array<QCheckBox*, 4>, SwitcherCount> m_outputs{};
    std::array<QCheckBox*, MonitorCount> m_monitors{};
    std::array<QLabel*, MonitorCount> m_numbers{};
    std::array<QLabel*, MonitorCount> m_cameraLabels{};
    QPushButton* m_edit = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_exit = nullptr;
};

}  // namespace vesk::testtool
