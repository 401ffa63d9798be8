// The launchers on the main form, offscreen on the simulated driver: each button opens its
// test for the right input and a second launch is refused while one runs; the DI board's
// port around its test; the outside IP-camera set-up program; the internal watchdog test.
#include "platform/PseudoTerminal.h"
#include "testtool/forms/tests/FormFixture.h"

#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>

namespace vesk::testtool {
namespace {

namespace fs = std::filesystem;

// Inputs 1-4 Bt878, input 5 the IP input. Switcher 1 (Duvan 212) on input 1 feeds input 2
// from its output 2; switcher 2 (Vantor 416 on COM3) feeds input 3; input 4 is free with six
// cameras; input 2 has an internal watchdog; a DI board on COM7, a watchdog/DI board on COM8.
constexpr const char* Scenario = R"(
frameIntervalMs: 5
boards: {bt878: 4}
ip: {cameras: 2}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, watchdog: true}
  - {index: 2, switcher: {code: 416, console: [1]}}
  - {index: 3, cameras: 6}
)";

void installation(TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
    for (int i = 0; i < 4; ++i)
        c.Bls[static_cast<std::size_t>(i)].type = 4;
    c.Bls[4].type = TypeIpInput;
    s.ScrSwitcherType[0] = 212;
    s.ScrSwitcherPort[0] = 1;
    c.Kms[0].out1 = 11;
    c.Kms[0].out2 = 21;
    c.Bls[0].link = 11;
    c.Bls[1].link = 12;
    s.ScrSwitcherType[1] = 416;
    s.ScrSwitcherPort[1] = 3;
    c.Kms[1].out1 = 31;
    c.Bls[2].link = 21;
    v.cameras = {12, 0, 16, 6, 0};
    s.ScrWdInt[1] = 2 | 0x80;
    s.ScrDIBs[0] = {7, 1, 11};
    s.ScrDIBWD = 8;
}

struct Opened {
    TestFormKind kind;
    std::string caption;
    TestParams params;
    bool buttonsOff;
    bool portOpen;
};

class Launchers : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(diPort.open() && wdPort.open());
        settings.ports.setDevice(7, diPort.slavePath());
        settings.ports.setDevice(8, wdPort.slavePath());
        scenario(Scenario);
        storeConfig(installation);
        ASSERT_TRUE(start()) << (messages().empty() ? "" : messages().front());
        ASSERT_EQ(ctx->detection.BoardCount, 5);
        reporter.clear();
        for (TestFormKind kind :
             {TestFormKind::VideoTest, TestFormKind::ChannelSetup, TestFormKind::SwitcherTest,
              TestFormKind::ConsoleTest, TestFormKind::Sync, TestFormKind::Telemetry,
              TestFormKind::IpCameraTest, TestFormKind::DIBoard}) {
            forms->launchers().setForm(kind, [this, kind](const QString& caption) {
                opened.push_back({kind, caption.toStdString(), ctx->shared.params,
                                  !form->inputTestButton(3)->isEnabled(), ctx->comPort.isOpen()});
                // While the test runs, no second one starts.
                form->inputTestButton(3)->click();
                forms->launchers().inputTest(*form, 4);
                forms->launchers().inputSync(*form, 4);
                forms->launchers().channelSetup(*form, 0);
                forms->launchers().diBoardTest(*form, 0);
            });
        }
    }

    platform::PseudoTerminal diPort;
    platform::PseudoTerminal wdPort;
    std::vector<Opened> opened;
};

struct ButtonCase {
    const char* name;
    std::function<QPushButton*(TMainFormT&)> button;
    TestFormKind kind;
    std::string caption;
    std::int32_t input;
    std::int32_t switcher;
    std::int32_t mode;
};

TEST_F(Launchers, EachButtonOpensItsTestForTheRightInput) {
    const std::vector<ButtonCase> cases = {
        {"free input", [](TMainFormT& f) { return f.inputTestButton(3); }, TestFormKind::VideoTest,
         " Тест Видеобластера  4", 4, -1, 3},
        {"first output", [](TMainFormT& f) { return f.inputTestButton(0); },
         TestFormKind::SwitcherTest, " Тест комутатора ", 1, 1, 7},
        {"further output", [](TMainFormT& f) { return f.inputTestButton(1); },
         TestFormKind::SwitcherTest, " Тест комутатора ", 2, 1, 9},
        {"sync free input", [](TMainFormT& f) { return f.inputSyncButton(3); }, TestFormKind::Sync,
         " Настройка камер, подключенных к видеобластеру 4", 4, -1, 3},
        {"sync first output", [](TMainFormT& f) { return f.inputSyncButton(0); },
         TestFormKind::Sync, " Настройка камер, подключенных к видеобластеру 1", 1, 1, 7},
        {"console", [](TMainFormT& f) { return f.consoleTestButton(1); }, TestFormKind::ConsoleTest,
         "", 3, 2, -1},
        {"channel set-up", [](TMainFormT& f) { return f.setupButton(); },
         TestFormKind::ChannelSetup, "  Настройка каналов ", SetupTestInput, 1, -1},
        {"telemetry", [](TMainFormT& f) { return f.telemetryButton(); }, TestFormKind::Telemetry,
         "Телеметрия", 0, -1, -1},
        {"DI board", [](TMainFormT& f) { return f.diTestButton(0); }, TestFormKind::DIBoard,
         "Проверка платы цифровых входов", -1, -1, -1},
        {"watchdog/DI board", [](TMainFormT& f) { return f.wdTestButton(); }, TestFormKind::DIBoard,
         "Проверка платы цифровых входов", -1, -1, -1},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        QPushButton* button = c.button(*form);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_EQ(opened.size(), 1u);
        const Opened& o = opened.front();
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.caption, c.caption);
        EXPECT_TRUE(o.buttonsOff);
        if (c.input >= 0) {
            EXPECT_EQ(o.params.TestInput, c.input);
        }
        if (c.switcher >= 0) {
            EXPECT_EQ(o.params.TestSwitcher, c.switcher);
        }
        if (c.mode >= 0) {
            EXPECT_EQ(o.params.CaptureMode[0], c.mode);
        }
        EXPECT_EQ(o.portOpen, c.kind == TestFormKind::DIBoard);
        // Afterwards the buttons are back and the port is closed.
        EXPECT_FALSE(forms->launchers().running());
        EXPECT_TRUE(form->inputTestButton(3)->isEnabled());
        EXPECT_FALSE(ctx->comPort.isOpen());
        EXPECT_TRUE(reporter.shown().empty()) << messages().front();
    }
    // The channel set-up leaves no test input behind; the watchdog board follows the DI
    // board's 11 inputs.
    EXPECT_EQ(ctx->shared.params.DIBoardIndex, 4);
    EXPECT_EQ(ctx->DIFirstNum[4], 12);
}

TEST_F(Launchers, ChannelSetupLeavesNoTestInput) {
    form->setupButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].params.TestSelector, 1 * 16 + 2);
    EXPECT_EQ(opened[0].params.setupLinks.outputInput, (std::array<std::int32_t, 4>{1, 2, 0, 0}));
    EXPECT_EQ(ctx->shared.params.TestInput, 0);
    EXPECT_EQ(ctx->shared.params.TestSelector, 0);
}

TEST_F(Launchers, APortThatCannotBeOpenedIsReportedAndNoFormOpens) {
    diPort = platform::PseudoTerminal();  // the device is gone
    form->diTestButton(0)->click();
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0], (Message{"Ошибка", "Ошибка при работе с COM-портом",
                                            MessageIcon::Critical, MessageButtons::Ok, true}));
    EXPECT_TRUE(form->diTestButton(0)->isEnabled());
}

TEST_F(Launchers, WarningsInsteadOfTests) {
    // One camera is too few to synchronise; an input test while editing starts nothing.
    ctx->EquipConfig.Cameras[3] = 1;
    form->inputSyncButton(3)->click();
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(messages(),
              std::vector<std::string>{"Предупреждение: Количество камер должно быть 2 и более"});
    EXPECT_TRUE(form->inputSyncButton(3)->isEnabled());

    form->ButKonClick();
    forms->launchers().channelSetup(*form, 0);
    forms->launchers().telemetry(*form);
    EXPECT_TRUE(opened.empty());
}

TEST_F(Launchers, InternalWatchdogTestSwitchesTheWatchdogsOnAndOff) {
    QPushButton* button = form->internalWatchdogButton();
    ASSERT_TRUE(button->isVisibleTo(&*form));
    button->click();
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].buttons, MessageButtons::YesNo);
    EXPECT_NE(calls().find("DDLLI2C_ON 1 -> 0"), std::string::npos) << calls();
    EXPECT_EQ(button->text().trimmed().toStdString(), "Стоп             0");
    EXPECT_TRUE(forms->launchers().internalWatchdogRunning());
    forms->launchers().Timer4Timer(*form);
    EXPECT_TRUE(button->text().endsWith(QStringLiteral("  1")));

    // The second press switches them off without a question.
    reporter.clear();
    button->click();
    EXPECT_TRUE(reporter.shown().empty());
    EXPECT_FALSE(forms->launchers().internalWatchdogRunning());
    EXPECT_EQ(button->text().toStdString(), "Тест WD внутр. типа");
    EXPECT_NE(calls().find("DDLLI2C_OFF 1 -> 0"), std::string::npos);

    // Answered No: nothing is switched on.
    reporter.queueAnswer(MessageResult::No);
    button->click();
    EXPECT_FALSE(forms->launchers().internalWatchdogRunning());
}

// The set-up program is started from the program's folder; a program of the same name in the
// current folder or on PATH is not taken.
class IpSetup : public Launchers {
protected:
    void SetUp() override {
        Launchers::SetUp();
        decoy = dir.path() / "elsewhere";
        fs::create_directories(decoy);
        for (const fs::path& folder : {decoy, programFolder})
            fs::copy_file(VESK_FAKE_IP_SETUP, folder / IpSetupProgramName);
        std::ofstream(decoy / "carvane.txt") << "9 0";
        ::setenv("VESK_REGISTRY_DIR", settings.registryFolder.c_str(), 1);
        ::setenv("PATH", (decoy.string() + ":" + ::getenv("PATH")).c_str(), 1);
        // A key left by an earlier run of the set-up program, copied before it starts.
        ASSERT_TRUE(ctx->registry.setValue(platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                                           platform::RegistryValue::dword(1)));
        oldFolder = fs::current_path();
        fs::current_path(decoy);
        // Editing: the IP input's "синхр" is the one usable then.
        form->ButKonClick();
        ASSERT_TRUE(form->inputSyncButton(4)->isEnabled());
    }
    void TearDown() override {
        endSetup();
        fs::current_path(oldFolder);
        ::unsetenv("VESK_REGISTRY_DIR");
        Launchers::TearDown();
    }

    // Runs `act` from the event loop once the set-up program runs and the launcher waits for
    // it, however long its start takes; then, with `end`, the program ends as its user closes
    // it.
    void onceSetupRuns(std::function<void()> act, bool end = true) {
        auto* poll = new QTimer(&*form);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, act, end] {
            if (!ctx->IPSetupRunning || !forms->launchers().running())
                return;
            poll->stop();
            act();
            if (end)
                endSetup();
            poll->deleteLater();
        });
        poll->start(5);
    }
    void endSetup() const { std::ofstream(programFolder / "carvane-end"); }

    fs::path decoy;
    fs::path oldFolder;
};

TEST_F(IpSetup, ProgramFromTheProgramFolderAndItsCameraCount) {
    std::ofstream(programFolder / "carvane.txt") << "3 -1";
    bool sawRunning = false;
    onceSetupRuns([&] {
        sawRunning = ctx->IPSetupRunning && !form->inputSyncButton(4)->isEnabled() &&
                     !form->applyButton()->isEnabled() && forms->launchers().running();
        // Neither a second set-up program nor a test starts meanwhile.
        forms->launchers().inputSync(*form, 5);
        forms->launchers().inputTest(*form, 4);
    });
    form->inputSyncButton(4)->click();
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(reporter.shown().empty()) << messages().front();
    EXPECT_FALSE(ctx->IPSetupRunning);
    EXPECT_FALSE(forms->launchers().running());
    EXPECT_TRUE(form->inputSyncButton(4)->isEnabled());
    EXPECT_TRUE(form->applyButton()->isEnabled());
    EXPECT_TRUE(ctx->files.IPCopyMade);
    std::ifstream ran(programFolder / "carvane-ran.txt");
    int args = -1, count = -1;
    ran >> args >> count;
    EXPECT_EQ(args, 0);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(fs::exists(decoy / "carvane-ran.txt"));
    EXPECT_EQ(form->cameraSpin(4)->value(), 3);
    EXPECT_EQ(ctx->shared.params.IPCamCount, 3);
    EXPECT_TRUE(ctx->registry.keyExists(platform::RegistryHive::LocalMachine, IpCamCopyKey));
}

TEST_F(IpSetup, WaitingEndsWhenTheMainFormCloses) {
    std::ofstream(programFolder / "carvane.txt") << "2 -1";
    onceSetupRuns([&] { forms->launchers().closing(*form); }, false);
    form->inputSyncButton(4)->click();
    EXPECT_FALSE(ctx->IPSetupRunning);
    EXPECT_FALSE(fs::exists(programFolder / "carvane-ran.txt"));
}

// The main form does not close while the set-up program runs: it says why, and the program's
// camera count still reaches the configuration when it ends.
TEST_F(IpSetup, TheMainFormDoesNotCloseWhileTheProgramRuns) {
    std::ofstream(programFolder / "carvane.txt") << "4 -1";
    bool closed = true;
    onceSetupRuns([&] { closed = form->close(); });
    form->inputSyncButton(4)->click();
    EXPECT_FALSE(closed);
    ASSERT_EQ(reporter.shown().size(), 1u);
    const Message& m = reporter.shown()[0];
    EXPECT_EQ(m.caption, "Предупреждение");
    EXPECT_EQ(m.text,
              "Работает программа настройки IP-камер.\nЗакройте её, затем закройте VESKTest.");
    EXPECT_TRUE(ctx->CaptureOpen);
    EXPECT_TRUE(fs::exists(programFolder / "carvane-ran.txt"));
    EXPECT_EQ(form->cameraSpin(4)->value(), 4);
    EXPECT_TRUE(ctx->registry.keyExists(platform::RegistryHive::LocalMachine, IpCamCopyKey));
    // Once it has ended, the form closes.
    reporter.clear();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(reporter.shown().empty());
}

TEST_F(IpSetup, AMissingProgramIsReported) {
    fs::remove(programFolder / IpSetupProgramName);
    form->inputSyncButton(4)->click();
    ASSERT_EQ(reporter.shown().size(), 1u);
    const Message& m = reporter.shown()[0];
    EXPECT_EQ(m.caption, "Ошибка");
    EXPECT_EQ(m.text, "Ошибка, не найдена программа настройки IP-камер\n" +
                          (programFolder / IpSetupProgramName).string());
    EXPECT_EQ(m.icon, MessageIcon::Critical);
    EXPECT_FALSE(m.systemModal);
    EXPECT_FALSE(ctx->IPSetupRunning);
    EXPECT_TRUE(form->inputSyncButton(4)->isEnabled());
    EXPECT_TRUE(form->applyButton()->isEnabled());
    EXPECT_FALSE(fs::exists(decoy / "carvane-ran.txt"));
}

}  // namespace
}  // namespace vesk::testtool
