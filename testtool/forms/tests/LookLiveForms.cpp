// Shows the telemetry form or the IP-camera test on a simulated installation, to look at
// them under a display server:
//   vesk-look-live-forms telemetry|ip FOLDER
// FOLDER is made and used for the installation's files. The capture driver and telemetry
// libraries are those given by VESK_CAPTURE_DRIVER and VESK_TELE_LIBRARY; VESK_LOOK_SCENARIO
// names another scenario of the simulated driver.
#include "testtool/app/LiveForms.h"
#include "testtool/app/TestForms.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/forms/IpTestForm.h"
#include "testtool/forms/TelemetryForm.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/PaintingClock.h"

#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <fstream>

using namespace vesk::testtool;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc != 3) {
        std::fprintf(stderr, "usage: vesk-look-live-forms telemetry|ip FOLDER\n");
        return 2;
    }
    const std::string which = argv[1];
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder / "root");
    // VESK_LOOK_SCENARIO: a scenario of the simulated driver to use instead (frames that lie,
    // say).
    if (const char* own = ::getenv("VESK_LOOK_SCENARIO"); own != nullptr && *own != '\0')
        std::filesystem::copy_file(own, folder / "scenario.yaml",
                                   std::filesystem::copy_options::overwrite_existing);
    else
        std::ofstream(folder / "scenario.yaml")
            << "frameIntervalMs: 40\nboards: {bt878: 2}\n"
               "ip: {cameras: [{number: 9}, {number: 10}, {number: 11, signal: false}]}\n";
    ::setenv("VESK_CAPTURE_SCENARIO", (folder / "scenario.yaml").c_str(), 1);

    ScriptedReporter quiet;
    ContextSettings settings;
    settings.root = folder / "root";
    settings.driverLibrary = captureDriverPath(folder);
    settings.registryFolder = folder / "registry";
    settings.lockFolder = folder / "locks";
    {
        vesk::platform::RegistryStore registry(settings.registryFolder);
        ConfigFiles files(quiet, registry);
        files.DoTestConfig(settings.root);
        TEquipConfig c;
        ScreenCopies screen;
        ScreenValues values;
        values.firstCamera = 1;
        for (auto& b : c.DIBs)
            clearDIBoard(b);
        clearDIBoard(c.DIBWD);
        c.Bls[0].type = 4;
        c.Bls[1].type = 4;
        c.Bls[2].type = TypeIpInput;
        values.cameras = {4, 4, 0};
        Def1part(c, screen, values);
        c.TeleData[1] = {3, 5, 2, 9, 0, 0, 0, 0};
        files.WriteRegistry(c);
        std::copy(c.TeleData[1].begin(), c.TeleData[1].end(),
                  files.Cfg1Image().begin() + cfg::TeleDataAt + 8);
        files.Cfg1Image()[cfg::TeleDataAt + 9] = 4;
        files.SaveFileCfg1();
    }
    PaintingClock clock;
    VeskTestContext context(quiet, clock, settings);
    TMainFormT form(context);
    if (!form.FormCreate())
        return 1;
    TestForms forms(form, context, folder);
    context.EquipConfig.Cameras[2] = 3;
    context.shared.params.TestInput = 3;
    if (which == "telemetry") {
        TVeskTM& tm = forms.liveForms().telemetryForm();
        tm.move(20, 20);
        tm.show();
        QTimer::singleShot(600, [&tm] {
            tm.bbONOFFClick();
            tm.clbCams()->setFocus();
        });
    } else {
        TIPTestForm& ip = forms.liveForms().ipTestForm();
        ip.move(20, 20);
        ip.show();
    }
    return app.exec();
}
