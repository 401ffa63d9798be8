// TFHalvor, "Конфигурация камер коммутатора": how the cameras of a Glimmar switcher (kind
// 3) are spread over its eight links, the link type, and a relay test through the board
// while the switcher is in link set-up. It writes into the working record when it closes.
//
// The cameras per link are chosen with spin boxes bounded by what the address byte of a
// camera can hold (16 per link for links of type 12x2, 8 otherwise).
#pragma once

#include "testtool/shell/VeskTestContext.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QGroupBox;
class QRadioButton;
class QSpinBox;

namespace vesk::testtool {

class TFHalvor : public QDialog {
    Q_OBJECT
public:
    TFHalvor(VeskTestContext& context, QWidget* parent = nullptr);
    ~TFHalvor() override;

    // The switcher (0-based) the dialog is shown for; call before showing it.
    void setSwitcher(int s);
    // Cameras on the switcher: the sum of the link counts.
    int cameraCount() const { return m_cameras; }

    QRadioButton* choice(int n) const { return m_choices.at(n); }
    QSpinBox* linkSpin(int row) const { return m_links.at(row); }
    QCheckBox* relayBox(int row, int column) const { return m_relays.at(row).at(column); }
    QGroupBox* relayPanel() const { return m_relayPanel; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void choose(int n);
    void fillLinks();
    void relayClicked(int row, int column);

    VeskTestContext& m_ctx;
    int m_switcher = 0;
    int m_board = -1;
    bool m_mode11 = false;
    int m_linkCount = 8;
    int m_cameras = 0;
    int m_choice = 0;  // 0 " 12x2", 1 "   6x2", 2 the single-link model (not offered)
    std::array<QRadioButton*, 3> m_choices{};
    std::array<QSpinBox*, 8> m_links{};
    QGroupBox* m_relayPanel = nullptr;
    std::array<std::array<QCheckBox*, 8>, 8> m_relays{};
};

}  // namespace vesk::testtool
