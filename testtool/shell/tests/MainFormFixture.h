// The main form offscreen on the simulated capture driver, with a scenario, configuration
// files and folders of the test's own. The forms' tests add the test windows to it.
#pragma once

#include "qtcommon/Clock.h"
#include "testing/ReadFile.h"
#include "testing/TempDir.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/MainForm.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testtool {

class MainFormFixture : public ::testing::Test {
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
    }
    void TearDown() override {
        form.reset();
        ctx.reset();
        ::unsetenv("VESK_CAPTURE_SCENARIO");
        ::unsetenv("VESK_CAPTURE_LOG");
    }

    // The clock the program's context is made with.
    virtual Clock& formClock() = 0;

    std::filesystem::path callLog() const { return dir.path() / "calls.log"; }
    std::string calls() const { return test::readFile(callLog()); }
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
    // The record as the files hold it now.
    TEquipConfig storedConfig() {
        ScriptedReporter quiet;
        platform::RegistryStore registry(settings.registryFolder);
        ConfigFiles files(quiet, registry);
        files.DoTestConfig(settings.root);
        TEquipConfig c;
        files.ReadRegistry(c);
        return c;
    }

    // The main form made and created.
    bool startMainForm() {
        ctx.emplace(reporter, formClock(), settings);
        form.emplace(*ctx);
        return form->FormCreate();
    }

    // Every box shown so far, as "caption: text".
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Message& m : reporter.shown())
            out.push_back(m.caption + ": " + m.text);
        return out;
    }

    ::vesk::test::TempDir dir;
    ContextSettings settings;
    ScriptedReporter reporter;
    std::optional<VeskTestContext> ctx;
    std::optional<TMainFormT> form;
};

}  // namespace vesk::testtool
