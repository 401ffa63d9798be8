// TVeskTM ("Телеметрия"): which cameras have PTZ telemetry and how each is reached (COM port,
// protocol, address, line speed), the live picture of the selected camera, and camera control
// through the telemetry library so that the settings can be tried before they are saved into
// "CfgTest.bin".
//
// The rules are TelemetryRules'; the form wires them to its controls, the capture driver and
// the library. Camera control off: the 100 ms selection step keeps the selected camera's
// entry in line with the controls and the picture follows the selection. On: a connection is
// open, the selection and settings stay fixed and the lens and move buttons send commands
// while they are held down.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/TelemetryRules.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/ConfigFiles.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"
#include "testtool/core/TelemetryLibrary.h"

#include <QDialog>
#include <QSpinBox>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollBar;
class QTimer;
class QWidget;

namespace vesk::testtool {

class FrameImage;

// The camera address: the arrows step over the addresses that cannot be kept; one typed in
// that cannot be kept is refused (`refused` shows why) and the last good one comes back.
class TeleAddressSpin : public QSpinBox {
public:
    explicit TeleAddressSpin(std::function<void(int)> refused, QWidget* parent = nullptr);
    void stepBy(int steps) override;
    // Sets a value from the configuration (valid or not: it is what is stored).
    void setAddress(int address);

private:
    void checkTyped();

    std::function<void(int)> m_refused;
    int m_lastGood = 1;
};

// What the live forms of this family work with, all owned by the program's context. The
// telemetry form writes TeleData of the configuration when it saves.
struct LiveFormServices {
    CaptureDriver& driver;
    CaptureShared& shared;
    TEquipConfig& config;
    const DetectionTables& detection;
    ConfigFiles& files;
    Reporter& reporter;
    Clock& clock;
};

class TVeskTM : public QDialog {
    Q_OBJECT
public:
    TVeskTM(LiveFormServices services, TelemetryLibrary& library, QWidget* parent = nullptr);
    // A connection still open (the program ends with the form shown) is closed, a held
    // command stopped first.
    ~TVeskTM() override;

    // The handlers, public for the program's wiring and for tests.
    void OnTim();
    void OnTim2();
    void OnId();
    void bbSaveClick();
    void bbCancelClick();
    void bbONOFFClick();
    void ButtCalibraClick();
    void bu001Click();
    void bu002Click();

    bool controlOn() const { return m_controlOn; }
    int selectedIndex() const { return m_selected; }
    const TeleTable& workingTable() const { return m_working; }
    std::uint8_t openConnectionCom() const { return m_openCom; }
    // Frames drawn into the picture since the form was shown.
    int framesDrawn() const { return m_framesDrawn; }
    // What the status line says: an input that could not be started, a frame refused.
    QString statusText() const;
    const LensCalibration& calibration() const { return m_calibration; }

    // The controls, by their names.
    QListWidget* clbCams() const { return m_clbCams; }
    QComboBox* cmbCOM() const { return m_cmbCOM; }
    QComboBox* cmbPRO() const { return m_cmbPRO; }
    QComboBox* cmbSPD() const { return m_cmbSPD; }
    TeleAddressSpin* speADD() const { return m_speADD; }
    QLabel* lTelem() const { return m_lTelem; }
    QLabel* stCHeader() const { return m_stCHeader; }
    QPushButton* bbONOFF() const { return m_bbONOFF; }
    QPushButton* ButExitTM() const { return m_ButExitTM; }
    QPushButton* ButtCalibra() const { return m_ButtCalibra; }
    QPushButton* bu002() const { return m_bu002; }
    QWidget* panKOOR() const { return m_panKOOR; }
    QListWidget* lbMon() const { return m_lbMon; }
    FrameImage* Image1() const { return m_Image1; }
    // The lens and move buttons by the command they send while held down.
    QAbstractButton* commandButton(TVeskTeleFunction pressed) const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    struct CommandButton {
        QAbstractButton* button;
        TVeskTeleFunction pressed;
        TVeskTeleFunction released;
    };

    void OnSh();
    void OnCl();
    void DispPropFromTable(int flag);
    bool CheckTM();
    bool InitCOM(std::int32_t type, std::int32_t place);
    bool SetCMode(bool on);
    void InitSelectedBlastCam(std::int32_t input, std::int32_t place);
    void ImOut(std::int32_t kind);
    void OutError(std::int32_t board);
    void OnScrll();
    void send(TVeskTeleFunction command);
    // A lens or move command still held down is stopped (before the connection closes).
    void stopHeld();
    void showStatus(const std::string& text);
    void setSettingsColour(const QColor& colour, bool withProtocol);
    void setCameraButtonsEnabled(bool on);
    TeleControls controls() const;
    void showControls(const TeleControls& c);
    bool checked(int index) const;

    LiveFormServices m_s;
    TelemetryLibrary& m_library;
    ColourTables m_tables = buildColourTables();
    FrameDescription m_description{};

    TeleTable m_working{};
    TeleInputs m_inputs;
    std::array<std::vector<CaptureRequest>, InputCountMax> m_requests;
    std::array<std::int32_t, InputCountMax> m_lastRequest{};
    std::array<bool, ChannelCount> m_teleMark{};
    TeleState m_state{};
    LensCalibration m_calibration;
    int m_cameraCount = 0;
    int m_selected = 0;
    int m_previous = -2;
    std::optional<std::int32_t> m_selectedInput;
    std::int32_t m_cameraShown = 0;
    bool m_controlOn = false;
    std::uint8_t m_openCom = 0;
    int m_framesDrawn = 0;
    bool m_libraryReported = false;
    // The stop command of the lens or move button held down, sent when it is released.
    std::optional<TVeskTeleFunction> m_held;
    // The status line's lasting part: the inputs that could not be started.
    std::string m_inputErrors;

    QListWidget* m_clbCams = nullptr;
    QLabel* m_stCN = nullptr;
    QLabel* m_lTelem = nullptr;
    QComboBox* m_cmbCOM = nullptr;
    QComboBox* m_cmbPRO = nullptr;
    TeleAddressSpin* m_speADD = nullptr;
    QComboBox* m_cmbSPD = nullptr;
    QPushButton* m_bbSave = nullptr;
    QPushButton* m_bbCancel = nullptr;
    QPushButton* m_bbONOFF = nullptr;
    QLabel* m_stCHeader = nullptr;
    std::vector<CommandButton> m_commandButtons;
    QScrollBar* m_SBLR = nullptr;
    QScrollBar* m_SBUD = nullptr;
    FrameImage* m_Image1 = nullptr;
    QLabel* m_Image2 = nullptr;
    QLabel* m_Image3 = nullptr;
    QWidget* m_panKOOR = nullptr;
    QPushButton* m_bu001 = nullptr;
    QPushButton* m_bu002 = nullptr;
    QPushButton* m_ButtCalibra = nullptr;
    QListWidget* m_lbMon = nullptr;
    QPushButton* m_ButExitTM = nullptr;
    QLabel* m_StatusBar = nullptr;
    QTimer* m_Timer1 = nullptr;
    QTimer* m_Timer2 = nullptr;
    QTimer* m_idle = nullptr;
};

}  // namespace vesk::testtool
