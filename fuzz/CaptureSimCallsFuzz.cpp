// The simulated capture driver fed calls with any arguments and request records: nothing it
// writes may leave the caller's frame buffer and blocks.
#include "drivers/capture-sim/SimulatedDriver.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace vesk::capturesim;

namespace {

const char* const Equipment = R"(
frameIntervalMs: 0
boards: {bt878: 2, saa7134: 1, tw: 1}
ip: {cameras: 2}
inputs:
  - {index: 0, switcher: {code: 404, console: [1, 2, 3]}, cameras: 8}
  - {index: 1, watchdog: true, cameras: [{number: 5, address: 9, phase: -7}]}
)";

// Built once, at the first input, and shared by all later ones. The stream is a temporary, so the
// file is flushed and closed before the driver is given its path, and the variable is overwritten
// so that a value set outside cannot select other equipment.
SimulatedDriver& driver() {
    static SimulatedDriver instance = [] {
        const auto file = std::filesystem::temp_directory_path() / "vesk-fuzz-capture.yaml";
        std::ofstream(file) << Equipment;
        ::setenv("VESK_CAPTURE_SCENARIO", file.c_str(), 1);
        ::unsetenv("VESK_CAPTURE_LOG");
        return SimulatedDriver(file);
    }();
    return instance;
}

}  // namespace

// Reads the input as a series of calls: one byte for the call, one for the input number, then that
// call's arguments. The bytes 01 04 03 ask for digReq on input 2 with a count of 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> frame(vesk::drivers::FrameBufferSize);
    SimulatedDriver& d = driver();
    DrvOpenBlock block{};
    d.open(&block);
    std::size_t at = 0;
    auto next = [&](std::size_t n) {
        std::int32_t v = 0;
        // Past the end of the data the value is zero, yet the position still advances, so the loop
        // below always finishes.
        if (at + n <= size)
            std::memcpy(&v, data + at, n);
        at += n;
        return v;
    };
    while (at < size) {
        const int call = next(1) & 7;
        // Runs from -2 to 253, so negative and far too large input numbers are tried as well.
        const std::int32_t input = next(1) - 2;
        switch (call) {
            case 0:
                d.digInit(input, next(1), next(2), next(1), next(1), next(1));
                break;
            case 1: {
                // Gives -1..4. The vector's size is clamped to zero, but digReq receives the count
                // as it is, including -1.
                const std::int32_t count = next(1) % 6 - 1;
                std::vector<CaptureRequest> requests(static_cast<std::size_t>(std::max(count, 0)));
                for (CaptureRequest& r : requests) {
                    if (at + sizeof r <= size)
                        std::memcpy(&r, data + at, sizeof r);
                    at += sizeof r;
                    r.width %= 1500;  // keep most frames small enough to be fast
                }
                d.digReq(input, count, requests.data(), 0);
                break;
            }
            case 2: {
                FrameDescription desc{};
                d.getVideoOut(input, &desc, frame.data());
                break;
            }
            case 3: {
                std::int32_t value = 0;
                d.btMessage(input, next(1), &value, 1);
                break;
            }
            case 4: {
                std::int32_t value = 0;
                d.i2cOff(input, &value);
                break;
            }
            case 5: {
                std::uint8_t out[64] = {}, in[64] = {};
                // The length runs from -8 to 71, beyond both ends of what the 64-byte blocks can
                // hold.
                d.i2c(input, next(1) % 80 - 8, out, in);
                break;
            }
            case 6: {
                DrvStatusBlock status{};
                d.getStatus(input, &status);
                break;
            }
            default: {
                DrvResultBlock result{};
                d.getResult(input, &result);
                break;
            }
        }
    }
    // The driver outlives this run, so each open is paired with a close before the next input.
    d.close();
    return 0;
}
