// TMainForm: the joystick tool's main form ("Настройки джойстика").
//
// Loads "Configs/VeskCamJoy.cfg" under the root folder when made, polls the joystick every
// 52 ms, and saves the file when it is closed (OK or the window's close), making the
// "Configs" folder when the root has none yet. A file that is
// there but cannot be read is reported as soon as the form runs and is never replaced. A
// failed save is reported with the choice to try again (the window stays open meanwhile) or
// to leave without saving; the old file stays as it was. The joystick, the message boxes
// and the root folder come from outside, so that tests drive the form with a scripted
// joystick and a temporary folder.
#pragma once

#include "peripherals/common/JoystickSource.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/joystick/JoystickController.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPainter;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class QWidget;

namespace vesk::joystick {

class JoyButtonGrid;
class JoyImage;
class TJoyBtnParamsForm;

class TMainForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTimerInterval = 52;  // ms

    TMainForm(const QString& rootFolder, JoystickSource& joystick, MessageReporter& reporter,
              QWidget* parent = nullptr);
    ~TMainForm() override;

    JoystickController& controller() { return m_controller; }
    TJoyBtnParamsForm& btnParamsForm() { return *m_btnParamsForm; }
    QString settingsPath() const;

    // Event handlers (the form's names).
    void EnabledBoxClick();
    void TimerTimer();
    void ResetButtonClick();
    void OkBtnClick();
    void EditValueBtnClick();
    void ZzoomBoxClick();
    void BtnValueListDrawCell(QPainter& painter, int column, int row, const QRect& rect);

    // Saves the settings (with the sensitivity of the spin edits removed), making a missing
    // "Configs" folder; false, with the reason in `error`, when the file could not be written.
    bool FormDestroy(QString* error);

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc does not end the tool: there is no cancel, only OK and the close box.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void placeEditValueBtn();
    void warnUnreadableSettings();
    // Saves, asking what to do when that fails; false when the window is to stay open.
    bool saveBeforeClosing();
    Message message(const QString& caption, const QString& text, MessageButtons buttons,
                    MessageIcon icon);

    QString m_rootFolder;
    JoystickSource& m_joystick;
    MessageReporter& m_reporter;
    JoystickController m_controller;
    bool m_closing = false;  // saved, or the user chose to leave without saving
    QString m_readProblem;   // why the settings file could not be read at start

    QCheckBox* m_EnabledBox = nullptr;
    QLabel* m_StateLabel = nullptr;
    QWidget* m_JoyPanel = nullptr;
    JoyImage* m_JoyImage = nullptr;
    QToolButton* m_ZteleBtn = nullptr;
    QToolButton* m_ZwideBtn = nullptr;
    QPushButton* m_ResetButton = nullptr;
    QCheckBox* m_ZzoomBox = nullptr;
    QGroupBox* m_GroupBox1 = nullptr;
    QSpinBox* m_PanCoefEdit = nullptr;
    QSpinBox* m_TiltCoefEdit = nullptr;
    JoyButtonGrid* m_BtnValueList = nullptr;
    QPushButton* m_EditValueBtn = nullptr;
    QPushButton* m_OkBtn = nullptr;
    QTimer* m_Timer = nullptr;
    TJoyBtnParamsForm* m_btnParamsForm = nullptr;
};

}  // namespace vesk::joystick
