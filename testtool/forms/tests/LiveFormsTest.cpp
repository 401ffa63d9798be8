// The live forms from the main form, offscreen: "Анализ видеосигнала" starts the stand-in
// analysis program from the program folder and serves it across processes; a program killed
// mid-stream leaves VeskTest running and able to start the link again; closing the main form
// ends an attached link. The telemetry button and the IP input's test open their forms; the
// IP input's own button opens its test on the cameras of the IP-camera set-up program.
#include "testtool/app/LiveForms.h"
#include "testtool/forms/IpAddressForm.h"
#include "testtool/forms/IpTestForm.h"
#include "testtool/forms/TelemetryForm.h"
#include "testtool/forms/tests/FormFixture.h"
#include "testtool/shell/VideoSignal.h"

#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>

namespace vesk::testtool {
namespace {

// Two Bt878 inputs of four cameras each (camera n shows picture n), then an IP input.
constexpr const char* Scenario = "frameIntervalMs: 5\nboards: {bt878: 2}\nip: {cameras: 2}\n";

// Inputs 1 and 2 hold four cameras each, so board cameras take numbers 1 to 8 and the first IP
// camera is 9. The IP input is stored with a count of 0 because its cameras come from the registry
// key, not from the configuration.
void installation(TEquipConfig& c, ScreenCopies&, ScreenValues& v) {
    c.Bls[0].type = 4;
    c.Bls[1].type = 4;
    c.Bls[2].type = TypeIpInput;
    v.cameras = {4, 4, 0};
}

class LiveFormsTest : public FormFixture {
protected:
    // The variables, the program link, the scenario and the configuration must all be in place
    // before start() builds the context and the main form. A failed start() here is fatal, so the
    // test body is skipped, but TearDown still runs.
    void SetUp() override {
        FormFixture::SetUp();
        static std::atomic<int> counter{0};
        // The process id keeps test processes that run side by side apart, and the counter keeps
        // the tests of one process apart, so no two of them meet in one shared block.
        blockName = "VIDDATA-forms-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        ::setenv("VESK_VIDDATA_NAME", blockName.c_str(), 1);
        ::setenv("VESK_TELE_LIBRARY", VESK_TELE_SIM, 1);
        ::setenv("VESK_PEER_REPORT", report().c_str(), 1);
        std::filesystem::create_symlink(VESK_LINK_PEER, programFolder / AnalysisProgramName);
        scenario(Scenario);
        storeConfig(installation);
        ASSERT_TRUE(start());
        form->show();
    }
    // The form is closed while the fixture's objects and the variables still exist, which ends a
    // link that a failed test left attached. The form is null when SetUp failed before creating
    // it.
    void TearDown() override {
        if (form && form->isVisible())
            form->close();
        FormFixture::TearDown();
        // The environment belongs to the whole process, so a plan or block name left here would
        // reach the next test. VESK_PEER_PLAN is set by the tests themselves, not by SetUp.
        for (const char* name :
             {"VESK_VIDDATA_NAME", "VESK_TELE_LIBRARY", "VESK_PEER_REPORT", "VESK_PEER_PLAN"})
            ::unsetenv(name);
    }
    std::filesystem::path report() const { return dir.path() / "peer.txt"; }
    // A report that does not exist yet reads as an empty string, so this can be polled from the
    // moment the program is started.
    std::string peerReport() const {
        std::ifstream in(report());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The stand-in's report once it has ended: it writes its last lines after it told the
    // link that it finished, and the link may be idle before then.
    std::string finalReport(const platform::ProcessHandle& program) const {
        // EXPECT, not ASSERT, because the function returns a value. After a timeout the caller
        // still gets whatever was written, for its failure message.
        EXPECT_EQ(program.wait(60000), platform::ProcessHandle::WaitResult::Ended);
        return peerReport();
    }
    VideoLink& link() { return forms->liveForms().videoSignal().link(); }
    bool linkIdle() { return link().state() == VideoLink::State::Idle; }

    std::string blockName;
};

// The two board inputs give 4 + 4 cameras, so 1..8 are served and 9 is the first number to be
// refused. The plan is set before the click because the program is started by it.
TEST_F(LiveFormsTest, TheAnalysisProgramIsServedTheCamerasItAsksFor) {
    ::setenv("VESK_PEER_PLAN", "frames:6:1:0:4:6;frames:3:0:1:4:3;refused:9;finish", 1);
    form->videoSignalButton()->click();
    EXPECT_FALSE(linkIdle());
    // The handle is taken while the link still has its program. finalReport needs it after the
    // link has gone idle, to wait for the process to end.
    const platform::ProcessHandle program = platform::ProcessHandle::open(link().programPid());
    EXPECT_FALSE(form->exitButton()->isEnabled());
    EXPECT_FALSE(form->videoSignalButton()->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return linkIdle(); }, 60000)) << peerReport();
    const std::string text = finalReport(program);
    EXPECT_NE(text.find("served 1..8"), std::string::npos) << text;
    EXPECT_NE(text.find("refused camera 9"), std::string::npos) << text;
    EXPECT_NE(text.find("passed"), std::string::npos) << text;
    EXPECT_TRUE(form->exitButton()->isEnabled());
    EXPECT_TRUE(form->videoSignalButton()->isEnabled());
    // The two calls are searched as one string with a line break between them, so the reset of
    // input 0 must come directly after its capture request of zeros.
    EXPECT_NE(calls().find("DDLLDigReq 0 0 0 -> 0\nDDLLDigInit 0 0 0 0 0 0 -> 0"),
              std::string::npos)
        << "the capture is stopped when the program finishes";
}

TEST_F(LiveFormsTest, TheIpCamerasAreServedAfterTheBoardCameras) {
    // VeskTest again, now with the two cameras of the IP-camera set-up program.
    forms.reset();
    // Torn down in the reverse order of construction: the forms use the main form and the context,
    // and the main form uses the context.
    form.reset();
    ctx.reset();
    {
        // The count has to be in the key before start() runs again, since the restarted context is
        // what takes it up. The store is closed at the end of this block, before that.
        platform::RegistryStore registry(settings.registryFolder);
        ASSERT_TRUE(registry.setValue(platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                                      platform::RegistryValue::dword(2)));
    }
    ASSERT_TRUE(start());
    form->show();
    ::setenv("VESK_PEER_PLAN", "ip:10:3:10;frames:6:1:0:2:6;ip:9:2:9;refused:11;finish", 1);
    form->videoSignalButton()->click();
    const platform::ProcessHandle program = platform::ProcessHandle::open(link().programPid());
    ASSERT_TRUE(test::waitFor([&] { return linkIdle(); }, 60000)) << peerReport();
    const std::string text = finalReport(program);
    // Eight board cameras and two IP cameras make 1..10. Camera 9 is the first IP camera, 10 the
    // second, and the plan's 11 lies just past the end.
    EXPECT_NE(text.find("served 1..10"), std::string::npos) << text;
    EXPECT_NE(text.find("IP frames 3 of camera 10"), std::string::npos) << text;
    EXPECT_NE(text.find("passed"), std::string::npos) << text;
    // The first argument is the input counted from zero, so 2 is the IP input, Bls[2].
    EXPECT_NE(calls().find("DDLLDigInit 2 100 0 0 0 0 -> 0"), std::string::npos) << calls();
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

TEST_F(LiveFormsTest, AProgramKilledMidStreamLeavesVeskTestAbleToStartTheLinkAgain) {
    ::setenv("VESK_PEER_PLAN", "stream:2", 1);
    form->videoSignalButton()->click();
    // Waiting for this line makes sure that the kill falls into a running stream and not into the
    // program's start.
    ASSERT_TRUE(test::waitFor(
        [&] { return peerReport().find("streaming camera 2") != std::string::npos; }, 60000))
        << peerReport();
    const platform::ProcessHandle program = platform::ProcessHandle::open(link().programPid());
    ASSERT_TRUE(program.kill());
    // The killed program had no chance to say that it finished, so the link can only become idle
    // by noticing that the process is gone.
    ASSERT_TRUE(test::waitFor([&] { return linkIdle(); }, 60000));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->videoSignalButton()->isEnabled());
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());

    ::setenv("VESK_PEER_PLAN", "frames:7:1:0:3:7;finish", 1);
    // The old report is removed so that what is read below comes from the second program.
    std::filesystem::remove(report());
    form->videoSignalButton()->click();
    const platform::ProcessHandle later = platform::ProcessHandle::open(link().programPid());
    ASSERT_TRUE(test::waitFor([&] { return linkIdle(); }, 60000));
    const std::string text = finalReport(later);
    EXPECT_NE(text.find("passed"), std::string::npos) << text;
}

TEST_F(LiveFormsTest, ClosingTheMainFormEndsAnAttachedLink) {
    ::setenv("VESK_PEER_PLAN", "stream:1", 1);
    form->videoSignalButton()->click();
    ASSERT_TRUE(test::waitFor(
        [&] { return peerReport().find("streaming camera 1") != std::string::npos; }, 60000));
    // The test opens the block by its name as a second user, so it can still read the last word
    // written there after the main form has let go of the link.
    VidDataBlock block;
    ASSERT_TRUE(block.open(blockName));
    const platform::ProcessHandle program = platform::ProcessHandle::open(link().programPid());
    // No wait follows: closing must have written the finish word and ended the link by the time
    // close() returns.
    form->close();
    EXPECT_EQ(block.load(VidWord::Served, std::memory_order_acquire), VidFinished);
    EXPECT_TRUE(linkIdle());
    const std::string log = calls();
    // The last occurrences are compared, so the final stop of input 0 has to come before the
    // driver is closed.
    EXPECT_LT(log.rfind("DDLLDigReq 0 0 0 -> 0"), log.rfind("DDLLClose -> 0"));
    program.kill();
}

TEST_F(LiveFormsTest, AMissingAnalysisProgramIsReportedAndTheButtonsComeBack) {
    std::filesystem::remove(programFolder / AnalysisProgramName);
    // The failure is reported within the click itself, so everything below is checked without
    // waiting.
    form->videoSignalButton()->click();
    EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка: Ошибка, не найдена программа VS"});
    EXPECT_TRUE(linkIdle());
    EXPECT_TRUE(form->exitButton()->isEnabled());
    EXPECT_TRUE(form->videoSignalButton()->isEnabled());
}

TEST_F(LiveFormsTest, TheTelemetryButtonAndTheIpInputsTestOpenTheirForms) {
    QString shown;
    // The timer is set before the click because the click returns only when the form has been
    // closed; the timer's function runs inside the form's own event loop and closes it.
    QTimer::singleShot(300, [&] {
        shown = forms->liveForms().telemetryForm().windowTitle();
        forms->liveForms().telemetryForm().ButExitTM()->click();
    });
    form->telemetryButton()->click();
    EXPECT_EQ(shown.toStdString(), "Телеметрия");
    EXPECT_EQ(forms->liveForms().telemetryForm().cmbPRO()->count(), 12);

    ctx->EquipConfig.Cameras[2] = 2;  // as the IP-camera set-up program left it
    // Three outcomes are kept apart: -1 when the timer never ran, 0 when the form was up but had
    // not started, 1 when it had started.
    int started = -1;
    QTimer::singleShot(1500, [&] {
        started = forms->liveForms().ipTestForm().started() ? 1 : 0;
        forms->liveForms().ipTestForm().reject();
    });
    // The launcher counts inputs from 1, so 3 is the input whose camera count is Cameras[2] and
    // which the driver log calls 2.
    forms->launchers().inputTest(*form, 3);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(forms->liveForms().ipTestForm().cameraCount(), 2);
    EXPECT_NE(calls().find("DDLLDigInit 2 100 0 0 0 0 -> 0"), std::string::npos) << calls();
}

TEST_F(LiveFormsTest, TheIpAddressFormShowsAndTakesTheAddressesOfTheIpCameras) {
    // An address is one number with its first part in the highest byte: C0 A8 01 05 is
    // 192.168.1.5. The cast is needed because the value exceeds the largest signed 32-bit number.
    ctx->EquipConfig.IPAddr[0] = static_cast<std::int32_t>(0xC0A80105u);
    ctx->EquipConfig.IPAddr[2] = 0x0A000003;
    // Two IP cameras enable fields 0 and 1. Field 2 stays off although an address is stored for
    // it.
    ctx->shared.params.IPCamCount = 2;
    TFIPaddr& f = forms->liveForms().ipAddressForm();
    f.show();
    EXPECT_TRUE(f.edit(1)->isEnabled());
    EXPECT_FALSE(f.edit(2)->isEnabled());
    // Blanks are removed before comparing, so padding in the field does not matter.
    EXPECT_EQ(f.edit(0)->text().remove(' ').toStdString(), "192.168.1.5");
    f.edit(0)->setText("10.0.0.7");
    f.edit(1)->setText("999.1.1.1");  // not an address: the old one stays
    f.edit(2)->setText("10.0.0.9");   // not enabled: not taken
    f.accept();
    EXPECT_EQ(ctx->EquipConfig.IPAddr[0], 0x0A000007);
    EXPECT_EQ(ctx->EquipConfig.IPAddr[1], 0);
    EXPECT_EQ(ctx->EquipConfig.IPAddr[2], 0x0A000003);
}

// The IP input's own "тест" button on the main form. No configuration file holds the IP
// input's cameras: it has those that the IP-camera set-up program left in its key.
class IpInputButton : public FormFixture {
protected:
    // Without a value the key gets no count at all, which is a different case from a stored 0. The
    // scenario always offers six IP cameras, so the number shown by the form can only come from
    // the key.
    void startWithKey(std::optional<std::uint32_t> cameras) {
        scenario("frameIntervalMs: 5\nboards: {bt878: 2}\nip: {cameras: 6}\n");
        storeConfig(installation);
        if (cameras) {
            platform::RegistryStore registry(settings.registryFolder);
            ASSERT_TRUE(registry.setValue(platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                                          platform::RegistryValue::dword(*cameras)));
        }
        ASSERT_TRUE(start());
        form->show();
        // Inputs count from 0 here, so 2 is the IP input. The main form owns the button.
        button = form->inputTestButton(2);
    }
    void TearDown() override {
        if (form && form->isVisible())
            form->close();
        FormFixture::TearDown();
    }

    QPushButton* button = nullptr;
};

TEST_F(IpInputButton, OpensTheIpCameraTestOnTheCamerasOfTheSetUpProgram) {
    startWithKey(6);  // more than the four cameras that a board input's spin allows
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(form->cameraSpin(2)->value(), 6);
    EXPECT_EQ(form->lastCameraEdit()->text(), "14");  // the eight board cameras, then six

    TIPTestForm& ip = forms->liveForms().ipTestForm();
    bool buttonsOff = false;
    bool drawn = false;
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // While the form is hidden, up to 599 ticks just return. The 600th falls through, the
        // second increment makes 601, and polling ends after about 30 s (600 ticks of 50 ms)
        // instead of hanging the test.
        if (!ip.isVisible() && ++ticks < 600)
            return;
        buttonsOff = !button->isEnabled() && !form->inputTestButton(0)->isEnabled();
        // Places 0 and 5 are the first and the last of the six cameras.
        drawn = ip.framesOf(0) > 0 && ip.framesOf(5) > 0;
        if (drawn || ++ticks > 600) {
            poll.stop();
            ip.reject();
        }
    });
    // Started before the click, which does not return until the poll has rejected the form.
    poll.start(50);
    button->click();
    EXPECT_TRUE(drawn) << "every IP camera is shown in its place by its number";
    EXPECT_TRUE(buttonsOff);
    EXPECT_EQ(ctx->shared.params.TestInput, 3);
    EXPECT_EQ(ip.cameraCount(), 6);
    // The eight board cameras come first, so IP numbering starts at 8 + 1.
    EXPECT_EQ(ip.firstCamera(), 9);
    EXPECT_NE(calls().find("DDLLDigInit 2 100 0 0 0 0 -> 0"), std::string::npos) << calls();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

TEST_F(IpInputButton, WithoutIpCamerasOpensNothing) {
    startWithKey(std::nullopt);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(form->cameraSpin(2)->value(), 0);
    EXPECT_EQ(form->lastCameraEdit()->text(), "8");
    QTimer guard;  // closes a form that should not have opened
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { forms->liveForms().ipTestForm().reject(); });
    guard.start(5000);
    // If the form does open, the click blocks until the guard closes it after 5 s, and the check
    // of started() can then report the fault.
    button->click();
    EXPECT_FALSE(forms->liveForms().ipTestForm().started());
    EXPECT_EQ(calls().find("DDLLDigInit 2 100"), std::string::npos) << calls();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

}  // namespace
}  // namespace vesk::testtool
