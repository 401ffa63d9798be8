// What the switcher, console and synchronisation tests share: configurations built by hand,
// a clock the test moves, the driver's call log and frames read back as camera numbers.
#pragma once

#include "drivers/capture-sim/TestPattern.h"
#include "qtcommon/Clock.h"
#include "testtool/checks/FrameCheck.h"
#include "testtool/checks/tests/SimulatedDriverFixture.h"
#include "testtool/core/CaptureShared.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::testtool {

// Channel-table entries for input `input` (1-based): one per camera address, appended after
// the entries already used.
inline void addChannels(TEquipConfig& config, std::int32_t input,
                        const std::vector<std::uint8_t>& addresses) {
    std::size_t at = 0;
    while (at < config.Channels.size() && config.Channels[at][0] != 0)
        ++at;
    for (const std::uint8_t address : addresses) {
        ChannelEntry& e = config.Channels.at(at++);
        e = {};
        e[0] = static_cast<std::uint8_t>(input);
        e[1] = 4;
        e[2] = address;
    }
    config.Cameras[static_cast<std::size_t>(input - 1)] +=
        static_cast<std::int32_t>(addresses.size());
}

inline std::vector<std::uint8_t> ordinals(int count) {
    std::vector<std::uint8_t> a;
    for (int i = 0; i < count; ++i)
        a.push_back(static_cast<std::uint8_t>(i));
    return a;
}

// The camera number a checked YUYV frame shows; -1 when there is none.
inline std::int32_t cameraShown(const FrameCheck& check) {
    if (!check.frame || check.frame->noSignal)
        return -1;
    const FrameView& f = *check.frame;
    std::vector<std::uint8_t> packed;
    for (std::int32_t y = 0; y < f.height; ++y) {
        const auto line = f.line(y);
        packed.insert(packed.end(), line.begin(), line.end());
    }
    return capturesim::readPatternNumber(packed, f.width, f.height, true);
}

class SwitchingFixture : public SimulatedDriverFixture {
protected:
    void SetUp() override {
        SimulatedDriverFixture::SetUp();
        ::setenv("VESK_CAPTURE_LOG", logPath().c_str(), 1);
    }
    void TearDown() override {
        SimulatedDriverFixture::TearDown();
        ::unsetenv("VESK_CAPTURE_LOG");
    }
    std::filesystem::path logPath() const { return dir.path() / "calls.log"; }
    // Lines of the call log that start with `call`, repeats written out again.
    std::vector<std::string> calls(const std::string& call) const {
        std::ifstream in(logPath());
        std::vector<std::string> lines;
        bool lastMatched = false;
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 1 && line[0] == '+') {
                if (lastMatched) {
                    const std::string repeated = lines.back();
                    lines.insert(lines.end(), std::stoul(line.substr(1)), repeated);
                }
                continue;
            }
            lastMatched = line.rfind(call + " ", 0) == 0;
            if (lastMatched)
                lines.push_back(line);
        }
        return lines;
    }

    TEquipConfig config;
    CaptureShared shared;
};

}  // namespace vesk::testtool
