// The main form with the test forms and their launchers, offscreen, on the simulated capture
// driver with a scenario and configuration files of the test's own.
#pragma once

#include "testing/TempDir.h"
#include "testtool/app/TestForms.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/PaintingClock.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::testtool {

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::setenv("VESK_CAPTURE_SCENARIO", (dir.path() / "scenario.yaml").c_str(), 1);
        ::setenv("VESK_CAPTURE_LOG", callLog().c_str(), 1);
        settings.root = dir.path() / "root";
        std::filesystem::create_directories(settings.root);
        settings.driverLibrary = VESK_CAPTURE_SIM;
        settings.registryFolder = dir.path() / "registry";
        settings.lockFolder = dir.path() / "locks";
        settings.ports = platform::SerialPortMap();
        for (int n = 1; n <= 32; ++n)
            settings.ports.setDevice(n, (dir.path() / "no-port").string());
        programFolder = dir.path() / "program";
        std::filesystem::create_directories(programFolder);
    }
    void TearDown() override {
        forms.reset();
        form.reset();
        ctx.reset();
        ::unsetenv("VESK_CAPTURE_SCENARIO");
        ::unsetenv("VESK_CAPTURE_LOG");
    }

    std::filesystem::path callLog() const { return dir.path() / "calls.log"; }
    void scenario(const std::string& yaml) { std::ofstream(dir.path() / "scenario.yaml") << yaml; }

    // Configuration files as an installer left them: `edit` fills the record and the screen
    // copies, Def1part takes them in.
    void storeConfig(const std::function<void(TEquipConfig&, ScreenCopies&, ScreenValues&)>& edit) {
        ScriptedReporter quiet;
        platform::RegistryStore registry(settings.registryFolder);
        ConfigFiles files(quiet, registry);
        ASSERT_EQ(files.DoTestConfig(settings.root), ConfigFiles::Outcome::Ok);
        TEquipConfig c;
        ScreenCopies screen;
        ScreenValues values;
        values.firstCamera = 1;
        for (auto& b : c.DIBs)
            clearDIBoard(b);
        clearDIBoard(c.DIBWD);
        edit(c, screen, values);
        Def1part(c, screen, values);
        ASSERT_TRUE(files.WriteRegistry(c));
    }

    // The main form created, with the test forms and the launchers.
    bool start() {
        ctx.emplace(reporter, clock, settings);
        form.emplace(*ctx);
        if (!form->FormCreate())
            return false;
        forms.emplace(*form, *ctx, programFolder);
        return true;
    }

    std::string calls() const {
        std::ifstream in(callLog());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Message& m : reporter.shown())
            out.push_back(m.caption + ": " + m.text);
        return out;
    }

    // Runs the event loop until `done` holds, for at most `ms` milliseconds.
    static bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    ::vesk::test::TempDir dir;
    ContextSettings settings;
    std::filesystem::path programFolder;
    ScriptedReporter reporter;
    PaintingClock clock;
    std::optional<VeskTestContext> ctx;
    std::optional<TMainFormT> form;
    std::optional<TestForms> forms;
};

}  // namespace vesk::testtool
