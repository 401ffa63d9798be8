// The two further forms of the IP-camera test's family, created at start and shown by
// nothing: TFIPaddr ("Адреса  IP - камер"), the addresses of the IP cameras, and TTestWDForm
// ("Проверка платы WD"), a form without controls.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <QDialog>

#include <array>
#include <functional>

class QLineEdit;

namespace vesk::testtool {

class TFIPaddr : public QDialog {
    Q_OBJECT
public:
    // `cameraCount` gives IPCamCount when the form is shown.
    TFIPaddr(TEquipConfig& config, std::function<std::int32_t()> cameraCount,
             QWidget* parent = nullptr);

    QLineEdit* edit(int n) const { return m_edits.at(static_cast<std::size_t>(n)); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    TEquipConfig& m_config;
    std::function<std::int32_t()> m_cameraCount;
    std::array<QLineEdit*, 32> m_edits{};
};

class TTestWDForm : public QDialog {
    Q_OBJECT
public:
    explicit TTestWDForm(QWidget* parent = nullptr);
};

}  // namespace vesk::testtool
