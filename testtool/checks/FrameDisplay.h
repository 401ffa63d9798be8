// What the live views show beside the picture: the caption of a camera's image and the
// frame rate in the status bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

// "n/m": n = request index + 1 (the camera's place on the input), m = request index +
// first camera number + camera offset (its camera number).
std::string cameraCaption(std::int32_t requestIndex, std::int32_t chanBNC,
                          std::int32_t cameraOffset);

// Counts drawn frames. After each frame: when more than 3 seconds passed since the start,
// the text "FpS = " + trunc((count + 1) / (seconds + 0.001)) is due and counting starts again.
class FrameRateCounter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void start(TimePoint now) {
        m_count = 0;
        m_start = now;
    }
    std::optional<std::string> frameDrawn(TimePoint now);

private:
    std::int64_t m_count = 0;
    TimePoint m_start{};
};

}  // namespace vesk::testtool
