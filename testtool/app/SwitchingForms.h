// The switcher test, the extended switcher test, the camera synchronisation and the DI and
// watchdog board test, created once at start and registered with the test launchers.
#pragma once

#include <memory>

namespace vesk::testtool {

class TFTestDIB;
class TMainFormT;
class TSyncForm;
class TTestExtForm;
class TVESKForm;
class TestLaunchers;
class VeskTestContext;
struct DiFormServices;

// The services of the DI board test, from the program's context.
DiFormServices diFormServices(VeskTestContext& context);

class SwitchingForms {
public:
    SwitchingForms(TMainFormT& mainForm, TestLaunchers& launchers);
    ~SwitchingForms();
    SwitchingForms(const SwitchingForms&) = delete;
    SwitchingForms& operator=(const SwitchingForms&) = delete;

    TVESKForm& switcherTest() { return *m_vesk; }
    TTestExtForm& consoleTest() { return *m_testExt; }
    TSyncForm& syncForm() { return *m_sync; }
    TFTestDIB& diBoardTest() { return *m_testDIB; }

private:
    std::unique_ptr<TVESKForm> m_vesk;
    std::unique_ptr<TTestExtForm> m_testExt;
    std::unique_ptr<TSyncForm> m_sync;
    std::unique_ptr<TFTestDIB> m_testDIB;
};

}  // namespace vesk::testtool
