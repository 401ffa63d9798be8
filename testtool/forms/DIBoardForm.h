// TFTestDIB: the live state of every input of a digital-input (DI) board or of the combined
// watchdog/DI board, the relay check of the links with outputs, and for the watchdog/DI
// board the watchdog check and its reset test.
//
// The launcher opens the board's COM port before showing the form and closes it after. The
// board is asked link after link without ever holding the window for more than one answer
// window: a command goes out, the answer is read 50 ms later from a timer, and the next
// command waits for the event queue to be empty. A silent or garbled board shows
// " Нет данных от СОМ-порта " and polling goes on. The relay check's commands take their
// turn between two polls. Its timers run only while it is shown, except the blink of the
// reset-test button, which ends by itself.
#pragma once

#include "testtool/checks/DIBoardRules.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/ComPort.h"
#include "testtool/core/Reporter.h"
#include "testtool/forms/TestDialog.h"

#include <array>
#include <optional>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

namespace vesk::testtool {

// What the DI board test works with, owned by the program's context.
struct DiFormServices {
    ComPort& port;
    const TEquipConfig& config;
    const TestParams& params;  // DIBoardIndex names the board
    const std::array<int, 5>& DIFirstNum;
    const std::array<int, 4>& DILastNum;
    Reporter& reporter;
    Clock& clock;
};

class DiSquare;

class TFTestDIB : public TestDialog {
    Q_OBJECT
public:
    explicit TFTestDIB(DiFormServices services, QWidget* parent = nullptr);
    ~TFTestDIB() override;

    // The square of input/output j (0..10) of link i and its colour.
    QWidget* square(int link, int j) const;
    ShapeColour squareColour(int link, int j) const;
    QString statusText() const;
    QString panelText() const;
    QLabel* watchdogResult() const { return m_lbPROVWD; }
    QPushButton* resetButton() const { return m_buWDR; }
    QWidget* relayPanel() const { return m_PanTestOuts; }
    QLabel* relaySwitch() const { return m_labPrVih; }
    QGroupBox* relayLinks() const { return m_rgNZ; }
    const DiTestMarks& marks() const { return m_marks; }
    bool relayTimerRunning() const;
    bool blinking() const;

    void labPrVihClick();
    void rgNZClick();
    void buWDRClick();
    void Timer1Timer();
    // The main form's blink timer of the reset test.
    void Timer7Timer();

signals:
    // A poll of link `link` ended; `answered` false for no (usable) answer.
    void polled(int link, bool answered);

private:
    void OnCr();
    void OnSh();
    void OnCl();
    void FormShow() override { OnSh(); }
    void FormClose() override { OnCl(); }
    // The next step of the board traffic: send a poll or a relay command, or read its answer.
    void OnTestIdle();
    void schedule(int ms);
    void finishPending();
    void paintSquares();
    void outputPressed(int link, int output);
    void showStatus(const std::string& text);
    const DIBoardEntry& boardEntry() const;

    DiFormServices m_s;
    DiTestMarks m_marks;
    DiBoardTestRun m_run;
    WatchdogBlink m_blink;
    // Set while a watchdog exchange holds the port.
    bool m_portHeld = false;
    bool m_relayDue = false;
    enum class Pending { None, Poll, Relay };
    Pending m_pending = Pending::None;
    std::int32_t m_pendingLink = 0;

    std::array<DiSquare*, DiShapes> m_shapes{};
    QLabel* m_Panel1 = nullptr;
    QLabel* m_lbNZ = nullptr;
    QLabel* m_lbNumBeg = nullptr;
    QLabel* m_lbNumEnd = nullptr;
    QLabel* m_lbINs = nullptr;
    QLabel* m_lbOUTs = nullptr;
    QWidget* m_PanTestOuts = nullptr;
    QLabel* m_labPrVih = nullptr;
    QGroupBox* m_rgNZ = nullptr;
    QButtonGroup* m_rgNZItems = nullptr;
    QWidget* m_panChOut = nullptr;
    QLabel* m_lbPROVWD = nullptr;
    QPushButton* m_buWDR = nullptr;
    QPushButton* m_ButExitDIB = nullptr;
    QStatusBar* m_StBarDIB = nullptr;
    QTimer* m_step = nullptr;
    QTimer* m_Timer1 = nullptr;
    QTimer* m_Timer7 = nullptr;
};

}  // namespace vesk::testtool
