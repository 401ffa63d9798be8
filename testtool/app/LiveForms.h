// The telemetry form, the IP-camera test with the two forms of its family that nothing shows,
// and the video-signal link, created once at start and registered with the test launchers. The
// telemetry library is loaded here, from the program's folder (or VESK_TELE_LIBRARY); a library
// that cannot be loaded is reported when the telemetry form is shown.
#pragma once

#include "testtool/core/TelemetryLibrary.h"

#include <filesystem>
#include <memory>

namespace vesk::testtool {

class TFIPaddr;
class TIPTestForm;
class TMainFormT;
class TTestWDForm;
class TVeskTM;
class TestLaunchers;
class VeskTestContext;
class VideoSignal;
struct LiveFormServices;

// The services of the live forms, from the program's context.
LiveFormServices liveFormServices(VeskTestContext& context);

class LiveForms {
public:
    LiveForms(TMainFormT& mainForm, TestLaunchers& launchers,
              const std::filesystem::path& programFolder);
    ~LiveForms();
    LiveForms(const LiveForms&) = delete;
    LiveForms& operator=(const LiveForms&) = delete;

    TVeskTM& telemetryForm() { return *m_telemetry; }
    TIPTestForm& ipTestForm() { return *m_ipTest; }
    TFIPaddr& ipAddressForm() { return *m_ipAddresses; }
    VideoSignal& videoSignal() { return *m_videoSignal; }
    TelemetryLibrary& telemetryLibrary() { return m_library; }

private:
    TelemetryLibrary m_library;
    std::unique_ptr<TVeskTM> m_telemetry;
    std::unique_ptr<TTestWDForm> m_testWD;
    std::unique_ptr<TFIPaddr> m_ipAddresses;
    std::unique_ptr<TIPTestForm> m_ipTest;
    std::unique_ptr<VideoSignal> m_videoSignal;
};

}  // namespace vesk::testtool
