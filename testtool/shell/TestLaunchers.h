// The test launchers of the main form: which test each button opens (LaunchRules), the test
// buttons switched off while a test or an outside program runs, the forms shown modally, the
// digital-input board's COM port around its test, the internal watchdog test and the outside
// IP-camera set-up program.
//
// The test forms are created at start and registered here by kind; a kind without a form
// opens nothing. Only one launch runs at a time: a button pressed while a test or the set-up
// program runs starts nothing.
//
// Outside programs are started by absolute path from the program's folder, never through
// the current folder or PATH.
#pragma once

#include "testtool/checks/LaunchRules.h"
#include "testtool/shell/MainFormLaunchers.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace vesk::testtool {

class VeskTestContext;

// The IP-camera set-up program, beside VeskTest.
inline constexpr const char* IpSetupProgramName = "Carvane.bin";

// True while a process runs whose program file is named exactly `name` (case included).
bool FindProcess(const std::string& name);

class TestLaunchers final : public MainFormLaunchers {
public:
    // Shows a registered form modally with the caption given and returns when it closed.
    using FormOpener = std::function<void(const QString& caption)>;
    using FormAction = std::function<void(TMainFormT& form)>;

    TestLaunchers(VeskTestContext& context, std::filesystem::path programFolder);
    ~TestLaunchers() override;

    void setForm(TestFormKind kind, FormOpener open);
    // The video-signal link's button and what ends it when the main form closes.
    void setVideoSignal(FormAction action);
    void addClosing(FormAction action);

    // A test or the outside set-up program runs.
    bool running() const { return m_running; }

    void inputTest(TMainFormT& form, int n) override;
    void inputSync(TMainFormT& form, int n) override;
    void consoleTest(TMainFormT& form, int n) override;
    void diBoardTest(TMainFormT& form, int k) override;
    void watchdogBoardTest(TMainFormT& form) override;
    void channelSetup(TMainFormT& form, int switcherIndex) override;
    void telemetry(TMainFormT& form) override;
    void internalWatchdogTest(TMainFormT& form) override;
    void videoSignal(TMainFormT& form) override;
    void closing(TMainFormT& form) override;

    // The internal watchdog test's timer step (every second while it runs).
    void Timer4Timer(TMainFormT& form);
    bool internalWatchdogRunning() const;

private:
    class RunGuard;
    // Shows the message or opens the form of a launch.
    void show(const Launch& launch);
    void testButtonsAround(TMainFormT& form, const std::function<void()>& run);
    void BTestDIB1234(TMainFormT& form);
    void runIpSetup(TMainFormT& form, int n);
    void switchInternalWatchdogs(bool on);

    VeskTestContext& m_ctx;
    std::filesystem::path m_programFolder;
    std::map<TestFormKind, FormOpener> m_forms;
    FormAction m_videoSignal;
    std::vector<FormAction> m_closing;
    bool m_running = false;
    bool m_mainClosing = false;  // the main form closes: waiting for a program ends
    std::unique_ptr<QTimer> m_timer4;
    std::int32_t m_wdElapsed = 0;
    std::int32_t m_wdRemaining = 0;
};

}  // namespace vesk::testtool
