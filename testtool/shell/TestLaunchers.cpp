/*
 * Starts the hardware tests from the main form's buttons. A request is turned into a Launch, which
 * show() either reports as a message or passes to the form opener registered for its kind.
 * m_running keeps a second test from starting while one is open, and the choice of board or input
 * travels to the forms through the shared parameters. The IP set-up program and the internal
 * watchdog test take their own paths: the first waits for an outside process while handling
 * events, the second runs on a timer.
 */
#include "testtool/shell/TestLaunchers.h"

#include "platform/Process.h"
#include "testtool/shell/MainForm.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <utility>

namespace vesk::testtool {

namespace {

using namespace std::chrono_literals;

constexpr const char* InternalWatchdogCaption = "Тест WD внутр. типа";
constexpr const char* StopCaption = "                Стоп             ";

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Widgets switched off for a while and then put back as they were.
class SwitchedOff {
public:
    // The state is recorded before the widget is switched off. Add a widget once: a second entry
    // would record it as disabled, and the destructor would leave it so.
    void add(QWidget* w) {
        if (w != nullptr) {
            m_widgets.emplace_back(w, w->isEnabled());
            w->setEnabled(false);
        }
    }
    // The widgets must still exist when the scope ends, as they are held by plain pointers.
    ~SwitchedOff() {
        for (auto [w, enabled] : m_widgets)
            w->setEnabled(enabled);
    }

private:
    std::vector<std::pair<QWidget*, bool>> m_widgets;
};

}  // namespace

// Holds the running flag for a scope and clears it on each way out, early returns included. It
// does not nest: an inner guard would clear the flag while the outer run goes on, so callers test
// the flag first.
class TestLaunchers::RunGuard {
public:
    explicit RunGuard(bool& running) : m_running(running) { m_running = true; }
    ~RunGuard() { m_running = false; }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    bool& m_running;
};

bool FindProcess(const std::string& name) {
    for (const platform::ProcessInfo& p : platform::listProcesses()) {
        // Compares the whole file name and ignores the folder, so a copy running from elsewhere
        // matches too.
        if (std::filesystem::path(p.exePath).filename() == name)
            return true;
    }
    return false;
}

TestLaunchers::TestLaunchers(VeskTestContext& context, std::filesystem::path programFolder)
    : m_ctx(context), m_programFolder(std::move(programFolder)) {}

TestLaunchers::~TestLaunchers() = default;

void TestLaunchers::setForm(TestFormKind kind, FormOpener open) {
    m_forms[kind] = std::move(open);
}

void TestLaunchers::setVideoSignal(FormAction action) {
    m_videoSignal = std::move(action);
}

void TestLaunchers::addClosing(FormAction action) {
    m_closing.push_back(std::move(action));
}

// A message takes precedence over a form. A kind without a registered opener does nothing.
void TestLaunchers::show(const Launch& launch) {
    if (launch.message) {
        m_ctx.reporter.show(*launch.message);
        return;
    }
    const auto form = m_forms.find(launch.form);
    if (form != m_forms.end() && form->second)
        form->second(fromUtf8(launch.caption));
}

void TestLaunchers::testButtonsAround(TMainFormT& form, const std::function<void()>& run) {
    RunGuard guard(m_running);
    form.TestButtons(1);
    run();
    // The guard is released after this call, so the buttons are back in their resting state before
    // another test can start.
    form.TestButtons(0);
}

void TestLaunchers::inputTest(TMainFormT& form, int n) {
    if (m_running)
        return;
    testButtonsAround(form, [&] {
        show(launchInputTest(m_ctx.EquipConfig, m_ctx.detection, n, m_ctx.shared.params));
    });
}

void TestLaunchers::inputSync(TMainFormT& form, int n) {
    // The range check protects the index n - 1 into BoardType below.
    if (m_running || n < 1 || n > InputCountMax)
        return;
    // An IP input goes to the outside program, outside testButtonsAround(), because runIpSetup()
    // sets the running flag itself.
    if (m_ctx.detection.BoardType[static_cast<std::size_t>(n - 1)] == TypeIpInput) {
        runIpSetup(form, n);
        return;
    }
    testButtonsAround(form, [&] {
        show(launchSync(m_ctx.EquipConfig, m_ctx.detection, n, m_ctx.shared.params));
    });
}

void TestLaunchers::consoleTest(TMainFormT& form, int n) {
    if (m_running)
        return;
    testButtonsAround(form,
                      [&] { show(launchConsoleTest(m_ctx.EquipConfig, n, m_ctx.shared.params)); });
}

void TestLaunchers::diBoardTest(TMainFormT& form, int k) {
    if (m_running || k < 0 || k >= DIBoardCount)
        return;
    // BTestDIB1234() reads the board from the shared parameters, so the index has to be stored
    // before the call.
    m_ctx.shared.params.DIBoardIndex = k;
    BTestDIB1234(form);
}

void TestLaunchers::watchdogBoardTest(TMainFormT& form) {
    if (m_running)
        return;
    // One past the last ordinary board: BTestDIB1234() takes this index to mean the separate
    // watchdog entry DIBWD.
    m_ctx.shared.params.DIBoardIndex = DIBoardCount;
    m_ctx.DIFirstNum[DIBoardCount] =
        watchdogFirstNumber(m_ctx.DILastNum, m_ctx.EquipConfig.DICount);
    BTestDIB1234(form);
}

void TestLaunchers::BTestDIB1234(TMainFormT& form) {
    testButtonsAround(form, [&] {
        const std::int32_t k = m_ctx.shared.params.DIBoardIndex;
        const DIBoardEntry& entry = k < DIBoardCount
                                        ? m_ctx.EquipConfig.DIBs[static_cast<std::size_t>(k)]
                                        : m_ctx.EquipConfig.DIBWD;
        const int com = entry[0];
        // The entry counts ports from 1 and ResetPort() from 0, so COM3 is passed as 2. A value
        // below 1 is refused before the port is touched.
        if (com < 1 || !m_ctx.comPort.ResetPort(com - 1, 4)) {
            m_ctx.reporter.show({"Ошибка", "Ошибка при работе с COM-портом", MessageIcon::Critical,
                                 MessageButtons::Ok, true});
            return;
        }
        Launch launch;
        launch.form = TestFormKind::DIBoard;
        launch.caption = "Проверка платы цифровых входов";
        show(launch);
        // Reached only when the port was opened; the early return above skips it.
        m_ctx.comPort.ClosePort();
    });
}

void TestLaunchers::channelSetup(TMainFormT& form, int switcherIndex) {
    if (m_running || m_ctx.edit.editing)
        return;
    TestParams& params = m_ctx.shared.params;
    const Launch launch = launchChannelSetup(m_ctx.EquipConfig, switcherIndex, params);
    // A message is shown without going through testButtonsAround(), since no test starts.
    if (launch.message) {
        show(launch);
        return;
    }
    if (launch.form == TestFormKind::None)
        return;
    testButtonsAround(form, [&] {
        show(launch);
        // Cleared after the opener returns, so the selection of this run does not carry over to
        // the next test.
        params.TestInput = 0;
        params.TestSelector = 0;
    });
}

void TestLaunchers::telemetry(TMainFormT& form) {
    if (m_running || m_ctx.edit.editing)
        return;
    TestParams& params = m_ctx.shared.params;
    const Launch launch = launchTelemetry(m_ctx.EquipConfig, params);
    if (launch.message) {
        show(launch);
        return;
    }
    testButtonsAround(form, [&] {
        show(launch);
        params.TestInput = 0;
    });
}

void TestLaunchers::switchInternalWatchdogs(bool on) {
    // Keeps the board index below InputCountMax whatever count the detection reports; a negative
    // count becomes 0 and the loop does nothing.
    const std::int32_t count = std::clamp(m_ctx.detection.BoardCount, 0, InputCountMax);
    for (std::int32_t i = 0; i < count; ++i) {
        if (m_ctx.EquipConfig.WDINT[static_cast<std::size_t>(i)] == 0)
            continue;
        std::int32_t value = 0;
        if (on)
            m_ctx.driver.DDLLI2C_ON(i, value);
        else
            m_ctx.driver.DDLLI2C_OFF(i, value);
    }
}

bool TestLaunchers::internalWatchdogRunning() const {
    return m_timer4 != nullptr && m_timer4->isActive();
}

// The same button starts and stops the test, and an active timer is what marks it as running.
void TestLaunchers::internalWatchdogTest(TMainFormT& form) {
    QPushButton* button = form.internalWatchdogButton();
    // Tested before m_running, so the watchdogs can be switched off even while another test holds
    // the flag.
    if (internalWatchdogRunning()) {
        m_timer4->stop();
        button->setText(QString::fromUtf8(InternalWatchdogCaption));
        switchInternalWatchdogs(false);
        return;
    }
    if (m_running)
        return;
    const MessageResult answer = m_ctx.reporter.show(
        {"Сообщение",
         "  Запуск этого теста (при условии правильной установки и правильной работы WD) \n"
         "     приведет к тому , что примерно через 15 сек. компьютер будет перегружен !   \n"
         " \n"
         "                               Вы уверены , что хотите этот тест запустить?  ",
         MessageIcon::Question, MessageButtons::YesNo, true});
    if (answer != MessageResult::Yes)
        return;
    switchInternalWatchdogs(true);
    m_wdElapsed = 0;
    m_wdRemaining = 20;
    button->setText(QString::fromUtf8(StopCaption) + QStringLiteral("0"));
    // The timer is made on the first start and reused. Its lambda keeps a reference to this form,
    // which must therefore outlive the timer.
    if (m_timer4 == nullptr) {
        m_timer4 = std::make_unique<QTimer>();
        m_timer4->setInterval(1000);
        QObject::connect(m_timer4.get(), &QTimer::timeout, [this, &form] { Timer4Timer(form); });
    }
    m_timer4->start();
}

void TestLaunchers::Timer4Timer(TMainFormT& form) {
    ++m_wdElapsed;
    --m_wdRemaining;
    form.internalWatchdogButton()->setText(QString::fromUtf8(StopCaption) +
                                           QString::number(m_wdElapsed));
}

void TestLaunchers::videoSignal(TMainFormT& form) {
    if (m_running)
        return;
    if (m_videoSignal)
        m_videoSignal(form);
}

void TestLaunchers::closing(TMainFormT& form) {
    // Set before the closing actions: the wait in runIpSetup() watches this flag and ends even
    // though the outside program still runs.
    m_mainClosing = true;
    for (const FormAction& close : m_closing)
        close(form);
}

void TestLaunchers::runIpSetup(TMainFormT& form, int n) {
    // Held to the end of the function, so no test starts while the new camera count is being taken
    // over either.
    RunGuard guard(m_running);
    m_ctx.files.DoCopyFolder();
    m_ctx.files.IPCopyMade = true;

    const std::int32_t boards = std::clamp(m_ctx.detection.BoardCount, 0, InputCountMax);
    bool ended = false;
    {
        // What the set-up program changes is not edited meanwhile, and no other test or a
        // second set-up program starts.
        SwitchedOff off;
        off.add(form.firstCameraSpin());
        off.add(form.applyButton());
        off.add(form.cancelButton());
        off.add(form.lastCameraEdit());
        // Stops before the last board: with 3 boards, spins 0 and 1 are added. The last spin is
        // the one that receives the new count below.
        for (std::int32_t i = 0; i + 1 < boards; ++i)
            off.add(form.cameraSpin(i));
        for (int i = 0; i < InputCountMax; ++i) {
            off.add(form.inputTestButton(i));
            off.add(form.inputSyncButton(i));
        }
        for (int s = 0; s < SwitcherCount; ++s)
            off.add(form.consoleTestButton(s));
        for (int k = 0; k < DIBoardCount; ++k)
            off.add(form.diTestButton(k));
        off.add(form.wdTestButton());
        off.add(form.setupButton());
        off.add(form.telemetryButton());
        off.add(form.internalWatchdogButton());
        off.add(form.videoSignalButton());
        m_ctx.IPSetupRunning = true;

        const std::filesystem::path program = m_programFolder / IpSetupProgramName;
        // A failed start becomes 0, which leads to the message; the controls stay off until that
        // box is closed.
        const platform::ProcessId pid = platform::startDetached(program.string(), {}).valueOr(0);
        if (pid == 0) {
            m_ctx.reporter.show(
                {"Ошибка", "Ошибка, не найдена программа настройки IP-камер\n" + program.string(),
                 MessageIcon::Critical, MessageButtons::Ok, false});
        } else {
            const platform::ProcessHandle handle = platform::ProcessHandle::open(pid);
            auto runs = [&] {
                // Either sign keeps the wait going: the started process is alive, or a process
                // with that file name is in the list.
                return (handle.isValid() && !handle.hasEnded()) || FindProcess(IpSetupProgramName);
            };
            m_ctx.clock.sleepFor(500ms);
            for (;;) {
                // Handles user input as well, which the pauses of PaintingClock leave queued; this
                // is how a request to close the main form gets through.
                QCoreApplication::processEvents();
                m_ctx.clock.sleepFor(10ms);
                // Checked about every 210 ms. Leaving because of closing still counts as ended, so
                // the camera count is read in that case too.
                if (!runs() || m_mainClosing)
                    break;
                m_ctx.clock.sleepFor(200ms);
            }
            ended = true;
        }
    }
    m_ctx.IPSetupRunning = false;
    if (!ended)
        return;
    // The cameras the set-up program left in its key go to the IP input, the last counted.
    if (const std::optional<std::int32_t> count = m_ctx.files.DoNewIPValue(); count && boards > 0)
        form.cameraSpin(boards - 1)->setValue(*count);
    // Read after the update above, so if input n is the last board this is the new count.
    m_ctx.shared.params.IPCamCount = form.cameraSpin(n - 1)->value();
}

}  // namespace vesk::testtool
