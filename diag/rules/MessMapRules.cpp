/*
 * Maps seconds to pixels and back for a strip of time, and reduces log records to marks and graph
 * scales. sliderGeometry goes from a value to pixels and valueAtPixel from a pixel to a value;
 * these and mapColumnEndMs test usable() before they divide by the scale. Nothing is kept between
 * calls, so no order is required.
 */
#include "diag/rules/MessMapRules.h"

#include "devlib/core/LogMessage.h"

#include <algorithm>
#include <cmath>

namespace vesk::diag {

SliderGeometry sliderGeometry(const MapScale& scale, int rangeWidth, int value) {
    if (!scale.usable())
        return {};
    const double p = scale.inner();
    const double range = static_cast<double>(scale.range());
    double w = rangeWidth * p / range;
    double x = (static_cast<double>(value) - scale.minimum) * p / range + 1;
    // Widening moves the left edge back by half the growth, so the centre stays put. With 100
    // inner pixels for 1000 s, a 20 s period starting 500 s after the minimum is 2 pixels wide at
    // x = 51; it becomes 7 wide at 48.5, rounded to 49.
    if (w < 7) {
        x -= (7 - w) / 2;
        w = 7;
    }
    // Kept inside the strip; a period wider than the strip starts at its first pixel.
    x = std::max(1.0, std::min(x, p - w + 1));
    SliderGeometry g;
    g.width = static_cast<int>(std::lround(w));
    g.left = static_cast<int>(std::lround(x));
    g.right = g.left + g.width;
    return g;
}

int valueAtPixel(const MapScale& scale, int rangeWidth, int sliderWidth, int x) {
    if (!scale.usable())
        return scale.minimum;
    const int p = scale.inner();
    const int half = sliderWidth / 2;
    x = std::max(x, half);
    // The pixel is first limited to where the slider's centre can lie. With 100 inner pixels for
    // 1000 s and a 7-pixel slider, x = 50 gives (50 - 3) * 10 = 470 s after the minimum.
    const double t = (static_cast<double>(std::min(x, p - half)) - half) *
                         static_cast<double>(scale.range()) / p +
                     scale.minimum;
    const double top = static_cast<double>(scale.maximum) - rangeWidth;
    return static_cast<int>(std::lround(std::min(std::max(t, double(scale.minimum)), top)));
}

double mapColumnEndMs(const MapScale& scale, int column, int step) {
    if (!scale.usable() || step <= 0)
        return scale.maximum * 1000.0;
    const int p = scale.inner();
    const double msPerPixel = static_cast<double>(scale.range()) * 1000 / p;
    const double end = (column + step) * msPerPixel + scale.minimum * 1000.0;
    // Columns run while they start below p - p % step.
    const bool last = column + step >= p - p % step;
    // With 10 inner pixels and a step of 3, columns start at 0, 3 and 6; the one at 6 is last,
    // since 9 >= 10 - 1.
    return last ? std::max(end, (scale.maximum + 1.0) * 1000) : end;
}

TimeDivision calcTimeDivisions(std::int64_t spanSeconds, int widthPixels) {
    if (spanSeconds <= 0 || widthPixels <= 0)
        return {};
    const double span = static_cast<double>(spanSeconds);
    std::int64_t unit = spanSeconds >= 86400 ? 3600 : spanSeconds >= 3600 ? 60 : 1;
    static constexpr int kSteps[] = {2, 5, 10, 30, 60};
    std::int64_t division = unit;
    int step = 0;
    auto pixelsOf = [&](std::int64_t seconds) {
        return std::llround(static_cast<double>(seconds) * widthPixels / span);
    };
    long long pixels = pixelsOf(division);
    // Each step makes the division wider, so this ends once it is 10 pixels or more.
    while (pixels < 10 && pixels <= widthPixels / 5) {
        division = unit * kSteps[step];
        // At 60 the division becomes the new unit and the steps start over. 7200 s over 300 pixels
        // tries 1 min (3 pixels), then 2 min (5), and settles on 5 min (13).
        if (kSteps[step] == 60) {
            unit = division;
            step = 0;
        } else {
            ++step;
        }
        pixels = pixelsOf(division);
    }
    if (pixels > widthPixels / 5)
        return {};
    return {static_cast<int>(pixels), division};
}

MapSeverity mapSeverityOfType(std::int32_t type) {
    if (type == LogMesError)
        return MapError;
    if (type == LogMesWarning)
        return MapWarning;
    return MapNormal;
}

// The enumerators do not rise with severity (warning 3, error 4, normal 5), so a numeric
// comparison cannot replace the switch. A false result leaves shown unchanged.
bool takeMapSeverity(std::uint8_t& shown, MapSeverity severity) {
    if (shown == severity)
        return false;
    switch (severity) {
        case MapError:
            break;
        case MapWarning:
            if (shown == MapError)
                return false;
            break;
        case MapNormal:
            if (shown != MapNothing)
                return false;
            break;
        case MapNothing:
            return false;
    }
    shown = severity;
    return true;
}

// The count is read as unsigned, so values with the top bit set stay positive. perSecond is not
// written on false.
bool counterRate(const StLogMesProps& record, double& perSecond) {
    if (record.period == 0)
        return false;
    perSecond = static_cast<double>(static_cast<std::uint32_t>(record.callCount)) / record.period;
    return true;
}

unsigned counterScaleTop(CLogMesRecordsView records, std::int32_t counterId) {
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records.type(i) != LogMesPerfStats)
            continue;
        const StLogMesProps record = records[i];
        double rate = 0;
        if (record.type == LogMesPerfStats && record.counterID == counterId &&
            counterRate(record, rate))
            largest = std::max<std::int64_t>(largest, std::llround(rate));
    }
    // Times 1.2 in integers: 50 gives exactly 60.
    std::int64_t top = largest * 12 / 10;
    // A largest rate of 53 gives 63 after the factor and 70 here.
    if (top % 10 != 0)
        top += 10 - top % 10;
    // The cap is itself a multiple of 10 and fits 32 bits.
    return static_cast<unsigned>(std::min<std::int64_t>(top, 4000000000LL));
}

}  // namespace vesk::diag
