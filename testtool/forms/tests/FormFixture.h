// The main form with the test forms and their launchers, offscreen, on the simulated capture
// driver with a scenario and configuration files of the test's own.
#pragma once

#include "testing/EventLoopWait.h"
#include "testtool/app/TestForms.h"
#include "testtool/shell/PaintingClock.h"
#include "testtool/shell/tests/MainFormFixture.h"

#include <filesystem>
#include <optional>

namespace vesk::testtool {

class FormFixture : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        programFolder = dir.path() / "program";
        std::filesystem::create_directories(programFolder);
    }
    void TearDown() override {
        forms.reset();
        MainFormFixture::TearDown();
    }

    Clock& formClock() override { return clock; }

    // The main form created, with the test forms and the launchers.
    bool start() {
        if (!startMainForm())
            return false;
        forms.emplace(*form, *ctx, programFolder);
        return true;
    }

    std::filesystem::path programFolder;
    PaintingClock clock;
    std::optional<TestForms> forms;
};

}  // namespace vesk::testtool
