/*
 * Builds the live forms from the services in the main form's context and gives the launchers the
 * callbacks that open and close them. The callbacks keep `this` and references to the forms, so
 * this object must live as long as the launchers may call them. The library is loaded before the
 * telemetry form receives it.
 */
#include "testtool/app/LiveForms.h"

#include "testtool/app/TestForms.h"
#include "testtool/forms/IpAddressForm.h"
#include "testtool/forms/IpTestForm.h"
#include "testtool/forms/TelemetryForm.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/VideoSignal.h"

namespace vesk::testtool {

LiveFormServices liveFormServices(VeskTestContext& ctx) {
    return {ctx.driver, ctx.shared,   ctx.EquipConfig, ctx.detection,
            ctx.files,  ctx.reporter, ctx.clock};
}

LiveForms::LiveForms(TMainFormT& mainForm, TestLaunchers& launchers,
                     const std::filesystem::path& programFolder) {
    VeskTestContext& context = mainForm.context();
    m_library.load(telemetryLibraryPath(programFolder));
    m_telemetry = std::make_unique<TVeskTM>(liveFormServices(context), m_library, &mainForm);
    launchers.setForm(TestFormKind::Telemetry, showModally(*m_telemetry));
    m_testWD = std::make_unique<TTestWDForm>(&mainForm);
    // The camera count is read whenever the form calls the function, so a later change of the
    // parameter is seen.
    m_ipAddresses = std::make_unique<TFIPaddr>(
        context.EquipConfig, [&context] { return context.shared.params.IPCamCount; }, &mainForm);
    m_ipTest = std::make_unique<TIPTestForm>(
        liveFormServices(context), [&context] { context.openCaptureDriver(); }, &mainForm);
    launchers.setForm(TestFormKind::IpCameraTest, showModally(*m_ipTest));
    m_videoSignal = std::make_unique<VideoSignal>(mainForm, programFolder);
    launchers.setVideoSignal([this](TMainFormT&) { m_videoSignal->BuVSClick(); });
    launchers.addClosing([this](TMainFormT&) { m_videoSignal->FormClose(); });
    // The telemetry form closes as by "Выход": a held command is stopped, the connection
    // closed, the capture stopped, while the driver is still open.
    launchers.addClosing([this](TMainFormT&) {
        // A form that is not on screen has nothing to close and is left alone.
        if (m_telemetry->isVisible())
            m_telemetry->reject();
    });
}

// Defined here because the header only declares the form types, and unique_ptr needs them complete
// to delete them.
LiveForms::~LiveForms() = default;

}  // namespace vesk::testtool
