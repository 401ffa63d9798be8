/*
 * Builds the camera caption and measures the drawing rate over stretches of more than 3 seconds.
 */
#include "testtool/checks/FrameDisplay.h"

namespace vesk::testtool {

std::string cameraCaption(std::int32_t requestIndex, std::int32_t chanBNC,
                          std::int32_t cameraOffset) {
    const std::int64_t number = std::int64_t{requestIndex} + chanBNC + cameraOffset;
    return std::to_string(std::int64_t{requestIndex} + 1) + "/" + std::to_string(number);
}

std::optional<std::string> FrameRateCounter::frameDrawn(TimePoint now) {
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    if (seconds <= 3) {
        ++m_count;
        return std::nullopt;
    }
    // The + 1 is the frame that ends the stretch, not yet in m_count: 89 before it and 3.1 s give
    // 90 / 3.101, shown as 29.
    const auto rate =
        static_cast<std::int64_t>(static_cast<double>(m_count + 1) / (seconds + 0.001));
    m_count = 0;
    m_start = now;
    return "FpS = " + std::to_string(rate);
}

}  // namespace vesk::testtool
