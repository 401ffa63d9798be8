/*
 * Builds the state that the forms share and owns the capture driver's open and close. Opening
 * closes an earlier session first, and CaptureOpen records whether DDLLOpen succeeded, which
 * decides whether a later close calls DDLLClose. A reset closes the driver and the COM port before
 * it clears the records.
 */
#include "testtool/shell/VeskTestContext.h"

namespace vesk::testtool {

// Members are built in the order the class declares them, so settings must stay declared before
// registry, and registry before files.
VeskTestContext::VeskTestContext(Reporter& givenReporter, Clock& givenClock,
                                 ContextSettings givenSettings)
    : reporter(givenReporter),
      clock(givenClock),
      settings(std::move(givenSettings)),
      registry(settings.registryFolder),
      files(reporter, registry),
      comPort(settings.ports, clock, settings.comTimings),
      detectionLog(settings.root / "VeskBtConfig.txt") {}

bool VeskTestContext::openCaptureDriver() {
    closeCaptureDriver();
    openBlock = {};
    std::string reason;
    if (!driver.isLoaded() && !driver.load(settings.driverLibrary)) {
        reason = driver.error();
    } else {
        driver.DDLLInit(1);
        // Zero means success; any other result goes into the message.
        const std::int32_t result = driver.DDLLOpen(openBlock);
        CaptureOpen = result == 0;
        if (!CaptureOpen)
            reason = "DDLLOpen: " + std::to_string(result);
    }
    // Clears the block again because a failed open may have written to it.
    if (!CaptureOpen) {
        openBlock = {};
        reporter.show({"Ошибка",
                       "Драйвер видеобластеров не открыт\n" + reason +
                           "\nПрограмма работает без видеобластеров",
                       MessageIcon::Critical, MessageButtons::Ok, true});
    }
    return CaptureOpen;
}

void VeskTestContext::closeCaptureDriver() {
    if (CaptureOpen)
        driver.DDLLClose();
    CaptureOpen = false;
}

void VeskTestContext::reset() {
    closeCaptureDriver();
    comPort.ClosePort();
    EquipConfig = {};
    EquipConfigCopy = {};
    openBlock = {};
    detection = {};
    screen = {};
    edit = {};
    DIFirstNum = {};
    DILastNum = {};
    shared.params = {};
    shared.inputs = {};
    IPSetupRunning = false;
    files.IPCopyMade = false;
}

}  // namespace vesk::testtool
