// What the main form's test buttons start. The test launchers implement this and give it to
// the main form (TMainFormT::setLaunchers); until they do, the buttons start nothing.
//
// Each call comes from the button's click on the GUI thread, after the main form has done
// what is its own (nothing else); the launcher switches the test buttons with
// TMainFormT::TestButtons around its test, shows its form modally and returns when it closed.
#pragma once

namespace vesk::testtool {

class TMainFormT;

class MainFormLaunchers {
public:
    virtual ~MainFormLaunchers() = default;

    // "тест" and "синхр" of input n (1-based).
    virtual void inputTest(TMainFormT& form, int n) = 0;
    virtual void inputSync(TMainFormT& form, int n) = 0;
    // "тест" of the console ("Пульт") of switcher n (1-based).
    virtual void consoleTest(TMainFormT& form, int n) = 0;
    // "тест" of DI board k (0..3), and of the watchdog/DI board.
    virtual void diBoardTest(TMainFormT& form, int k) = 0;
    virtual void watchdogBoardTest(TMainFormT& form) = 0;
    // "Настройка каналов" with the switcher (0-based) chosen in the set-up group.
    virtual void channelSetup(TMainFormT& form, int switcherIndex) = 0;
    virtual void telemetry(TMainFormT& form) = 0;
    virtual void internalWatchdogTest(TMainFormT& form) = 0;
    virtual void videoSignal(TMainFormT& form) = 0;
    // The main form closes: end what still runs (before the capture driver is closed).
    virtual void closing(TMainFormT& form) = 0;
};

}  // namespace vesk::testtool
