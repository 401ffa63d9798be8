// The process-wide state of VeskTest that the main form and the test forms share, in one
// object: the two configuration records, the detection tables and screen copies, the
// capture driver with its open block and open flag, the configuration files, the one COM
// port, the edit state, the DI input numbers, and the globals through which the launchers
// hand a test its input, switcher and capture mode together with the per-input capture
// state of the tests.
//
// The program makes one context in main() and every form works on it by reference; a test
// makes its own, pointed at a temporary folder, and can reset() it.
#pragma once

#include "platform/InstanceLock.h"
#include "platform/RegistryStore.h"
#include "platform/SerialPort.h"
#include "qtcommon/Clock.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/ComPort.h"
#include "testtool/core/ConfigFiles.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/EquipDetection.h"
#include "testtool/core/Reporter.h"
#include "testtool/shell/ConfigEditing.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::testtool {

// The build texts; only the About box shows them.
inline constexpr const char* DriverLibBuild = "05/11/14 (m06d         )";
inline constexpr const char* ProgramBuild = "10/05/16 (t06d_sk_reg_e)";
inline constexpr const char* ProgramTitle =
    "VESKTest - Установка и тестирование аналогового оборудования VESK (v. 7.0)";

struct ContextSettings {
    // Folder of the installation's files: "configs" and "VeskBtConfig.txt" are in it.
    std::filesystem::path root;
    // The capture driver library.
    std::filesystem::path driverLibrary;
    // Where the registry's hives are kept.
    std::filesystem::path registryFolder = platform::defaultRegistryFolder();
    // COMn -> device.
    platform::SerialPortMap ports = platform::SerialPortMap::fromEnvironment();
    ComTimings comTimings{};
    // Where the single-instance locks are kept.
    std::filesystem::path lockFolder = platform::defaultLockFolder();
};

class VeskTestContext {
public:
    VeskTestContext(Reporter& reporter, Clock& clock, ContextSettings settings);
    VeskTestContext(const VeskTestContext&) = delete;
    VeskTestContext& operator=(const VeskTestContext&) = delete;

    // Loads the driver library and opens it (DDLLInit, DDLLOpen). A library that cannot be
    // loaded or an open that fails is reported; the block then says "no boards" and
    // CaptureOpen stays false. Closes a driver open before. Returns CaptureOpen.
    bool openCaptureDriver();
    // DDLLClose when open.
    void closeCaptureDriver();

    // Back to the state of a context just made (the driver closed, records cleared).
    void reset();

    Reporter& reporter;
    Clock& clock;
    const ContextSettings settings;

    platform::RegistryStore registry;
    ConfigFiles files;
    CaptureDriver driver;
    ComPort comPort;
    DetectionLog detectionLog;

    TEquipConfig EquipConfig;
    TEquipConfig EquipConfigCopy;
    DrvOpenBlock openBlock{};
    bool CaptureOpen = false;
    DetectionTables detection;
    ScreenCopies screen;

    EditState edit;
    std::array<int, 5> DIFirstNum{};
    std::array<int, 4> DILastNum{};

    // What the launchers hand a test (TestInput, TestSwitcher, TestSelector, CaptureMode,
    // CameraOffset, TestBoard, IPCamCount, SetupLinks), the per-input capture state and the
    // one frame buffer of the test forms.
    CaptureShared shared;
    // Set while the outside IP-camera set-up program runs.
    bool IPSetupRunning = false;
};

}  // namespace vesk::testtool
