// The simulated capture driver: the state behind the library's calls.
//
// DDLLOpen reads the scenario (the file named by VESK_CAPTURE_SCENARIO, else the default
// given at construction) and reports its inputs; without a scenario file there are none. A
// damaged scenario is refused: DDLLOpen returns 2 with no inputs, and the reason goes to the
// call log and to standard error. Every call is written to the call log named by
// VESK_CAPTURE_LOG (none when unset).
//
// Inputs: board inputs in driver order, then the IP-camera input (mode 100 only). Modes:
// 0 off; 2, 3 an input without a switcher; 4, 5, 6, 7, 11, 17 a switcher's first output;
// 8, 9, 12, 19 a further output, whose pictures are those of the main input named by the low
// byte of the third argument. A running request delivers its sub-requests' frames in turn,
// one per frame interval of the input; a frame shows the camera whose address is the
// sub-request's chipInput (no camera there: a frame without signal). TW frames also lie in
// nine pages behind the frame, their offsets in the description.
//
// Every pointer and count from the caller is checked before use; DDLLGetVideoOut writes at
// most FrameBufferSize bytes. All calls may come from any thread.
#pragma once

#include "drivers/capture-sim/CallLog.h"
#include "drivers/capture-sim/Scenario.h"
#include "drivers/interface/CaptureDriverTypes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk::capturesim {

using drivers::CaptureRequest;
using drivers::DrvOpenBlock;
using drivers::DrvResultBlock;
using drivers::DrvStatusBlock;
using drivers::FrameDescription;

// Results of refused calls.
inline constexpr std::int32_t CallFailed = 1;
inline constexpr std::int32_t ScenarioRefused = 2;
inline constexpr std::int32_t MaxRequests = 128;

class SimulatedDriver {
public:
    explicit SimulatedDriver(std::filesystem::path defaultScenario);

    std::int32_t init(std::int32_t flag);
    std::int32_t open(DrvOpenBlock* block);
    std::int32_t close();
    std::int32_t getStatus(std::int32_t input, DrvStatusBlock* status);
    std::int32_t digInit(std::int32_t input, std::int32_t mode, std::int32_t p3, std::int32_t p4,
                         std::int32_t p5, std::int32_t p6);
    std::int32_t digReq(std::int32_t input, std::int32_t count, const CaptureRequest* requests,
                        std::int32_t zero);
    std::uint8_t getVideoOut(std::int32_t input, FrameDescription* description,
                             std::uint8_t* frameBuffer);
    std::int32_t getResult(std::int32_t input, DrvResultBlock* result);
    std::int32_t i2c(std::int32_t input, std::int32_t length, const std::uint8_t* out,
                     std::uint8_t* in);
    std::int32_t i2cOff(std::int32_t input, std::int32_t* value);
    std::int32_t i2cOn(std::int32_t input, std::int32_t* value);
    std::int32_t btMessage(std::int32_t input, std::int32_t value, std::int32_t* data,
                           std::int32_t count);

private:
    struct InputState {
        std::int32_t mode = 0;
        bool initialised = false;
        std::array<std::int32_t, 4> params{};
        std::int32_t probeResult = 0;
        int source = -1;  // input whose cameras it shows
        std::vector<CaptureRequest> requests;
        std::size_t next = 0;
        std::optional<std::chrono::steady_clock::time_point> lastFrame;
        std::uint64_t frames = 0;
        std::uint64_t sinceRequest = 0;  // frames delivered since the last request
        bool watchdogOn = true;
        std::deque<std::int32_t> consoleKeys;
        std::map<std::int32_t, std::int32_t> outputs;  // switcher output -> camera index
    };

    bool valid(std::int32_t input) const;
    InputState& state(std::int32_t input) { return m_inputs[static_cast<std::size_t>(input)]; }
    const InputSpec& spec(std::int32_t input) const {
        return m_scenario.inputs[static_cast<std::size_t>(input)];
    }
    std::int32_t ipInput() const { return m_scenario.ip ? m_scenario.boardInputs() : -1; }
    void openLog();
    std::int32_t watchdog(const char* name, std::int32_t input, std::int32_t* value, bool on);
    void deliver(std::int32_t input, const CaptureRequest& r, FrameDescription& d,
                 std::uint8_t* buffer);

    std::mutex m_mutex;
    std::filesystem::path m_defaultScenario;
    std::filesystem::path m_logPath;
    CallLog m_log;
    Scenario m_scenario;
    std::vector<InputState> m_inputs;
};

}  // namespace vesk::capturesim
