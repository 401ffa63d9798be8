// Shows the video test form on a small simulated installation, to look at it under a
// display server. Not a test.
//
//   vesk-look-test-form FOLDER video|setup
//
// FOLDER receives the scenario, the configuration and the registry. "video" opens the live
// view of input 3 (four cameras, the third without signal); "setup" opens the channel
// set-up of a Duvan switcher whose second output's input has a gain of 1.1 and measures
// channels 1 and 2. The forms stay open until closed. VESK_CAPTURE_DRIVER names another
// driver library.
#include "testtool/app/TestForms.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/forms/TestForm.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/PaintingClock.h"
#include "testtool/shell/QtReporter.h"

#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <fstream>
#include <iostream>

using namespace vesk::testtool;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc != 3) {
        std::cerr << "usage: vesk-look-test-form FOLDER video|setup\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const bool setup = std::string(argv[2]) == "setup";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "scenario.yaml") << R"(
frameIntervalMs: 40
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, gain: 1.1}
  - index: 2
    cameras: [{number: 11}, {number: 12}, {number: 13, signal: false}, {number: 14}]
)";
    ::setenv("VESK_CAPTURE_SCENARIO", (folder / "scenario.yaml").c_str(), 1);

    ContextSettings settings;
    settings.root = folder;
    // VESK_CAPTURE_DRIVER chooses another driver library (a lying one, say).
    const char* driver = ::getenv("VESK_CAPTURE_DRIVER");
    settings.driverLibrary = driver != nullptr && *driver != '\0' ? driver : VESK_CAPTURE_SIM;
    settings.registryFolder = folder / "registry";
    settings.lockFolder = folder / "locks";
    {
        ScriptedReporter quiet;
        vesk::platform::RegistryStore registry(settings.registryFolder);
        ConfigFiles files(quiet, registry);
        files.DoTestConfig(folder);
        TEquipConfig c;
        ScreenCopies s;
        ScreenValues v;
        v.firstCamera = 1;
        for (auto& b : c.DIBs)
            clearDIBoard(b);
        clearDIBoard(c.DIBWD);
        for (int i = 0; i < 3; ++i)
            c.Bls[static_cast<std::size_t>(i)].type = 4;
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Kms[0].out2 = 21;
        c.Bls[0].link = 11;
        c.Bls[1].link = 12;
        v.cameras = {12, 0, 4};
        Def1part(c, s, v);
        files.WriteRegistry(c);
    }

    QtReporter reporter;
    PaintingClock clock;
    VeskTestContext context(reporter, clock, settings);
    TMainFormT form(context);
    reporter.setParent(&form);
    if (!form.FormCreate())
        return form.exitCode();
    TestForms forms(form, context, folder);
    form.show();
    TTestForm& test = forms.testForm();
    QTimer::singleShot(500, &form, [&] {
        if (setup) {
            QTimer::singleShot(1000, &test, [&] {
                test.SingStartClick();
                test.SingStartClick();
            });
            forms.launchers().channelSetup(form, 0);
        } else {
            forms.launchers().inputTest(form, 3);
        }
    });
    return app.exec();
}
