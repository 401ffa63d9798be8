// VeskTest's test forms, created once at start after the main form, in the program's order
// of forms, and registered with the test launchers, which the main form then owns.
#pragma once

#include "testtool/shell/TestLaunchers.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

class QDialog;

namespace vesk::testtool {

class LiveForms;
class SwitchingForms;
class TMainFormT;
class TTestForm;
class VeskTestContext;
struct TestFormServices;

// The services of the test forms, from the program's context.
TestFormServices testFormServices(VeskTestContext& context);

// Shows `dialog` modally; a caption that is not empty becomes its title first.
TestLaunchers::FormOpener showModally(QDialog& dialog);

class TestForms {
public:
    // `programFolder`: where the outside programs the launchers start are.
    TestForms(TMainFormT& mainForm, VeskTestContext& context,
              const std::filesystem::path& programFolder);
    ~TestForms();
    TestForms(const TestForms&) = delete;
    TestForms& operator=(const TestForms&) = delete;

    TestLaunchers& launchers() { return *m_launchers; }
    TTestForm& testForm() { return *m_testForm; }
    LiveForms& liveForms() { return *m_liveForms; }
    SwitchingForms& switchingForms() { return *m_switchingForms; }

private:
    TestLaunchers* m_launchers = nullptr;  // owned by the main form
    std::unique_ptr<TTestForm> m_testForm;
    // The switcher tests, the camera synchronisation and the DI board test.
    std::unique_ptr<SwitchingForms> m_switchingForms;
    // The telemetry form, the IP-camera test and the video-signal link.
    std::unique_ptr<LiveForms> m_liveForms;
};

}  // namespace vesk::testtool
