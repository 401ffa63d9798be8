// The arithmetic of the message map, kept apart from its painting: where the slider of a
// period sits, which period a mouse position picks, the time grid, how the marks of one
// column combine, and the top of a counter graph's scale.
//
// A map shows the seconds [minimum, maximum] across a strip `width` pixels wide whose
// border takes one pixel on each side, so P = width - 2 pixels carry the time. A strip
// without inner pixels, or a range without length, has no geometry: every function below
// answers it without dividing by zero.
#pragma once

#include "diag/rules/LogMesRows.h"

#include <cstdint>

namespace vesk::diag {

struct MapScale {
    int minimum = 0;  // seconds, local wall-clock time
    int maximum = 0;
    int width = 0;  // pixels of the whole strip

    int inner() const { return width - 2; }
    std::int64_t range() const { return std::int64_t(maximum) - minimum; }
    bool usable() const { return inner() > 0 && range() > 0; }
};

struct SliderGeometry {
    int left = 0;
    int right = 0;  // left + width
    int width = 0;
};

// The slider of a period `rangeWidth` seconds long that starts at `value`: drawn at least 7
// pixels wide (centred on its true place) and kept inside the strip. All zero on a scale
// without geometry.
SliderGeometry sliderGeometry(const MapScale& scale, int rangeWidth, int value);

// The start of the period that a slider `sliderWidth` pixels wide shows when it is centred
// on pixel x, rounded to whole seconds and kept within [minimum, maximum - rangeWidth]; the
// minimum on a scale without geometry.
int valueAtPixel(const MapScale& scale, int rangeWidth, int sliderWidth, int x);

// Time grid of `spanSeconds` over `widthPixels`: the first division of 1, 2, 5, 10, 30, 60
// units (seconds, then minutes, then hours and on) at least 10 pixels wide. No grid
// ({0, 0}) for an empty span, no width, or when that division would be wider than a fifth
// of the width.
struct TimeDivision {
    int pixels = 0;
    std::int64_t seconds = 0;
};
TimeDivision calcTimeDivisions(std::int64_t spanSeconds, int widthPixels);

// The end (exclusive, in stored milliseconds) of the map column of `step` pixels that
// starts at pixel `column`: (column + step) pixels' worth of time after the minimum. The
// last column of the strip also takes the rest of the range's last second, which counts
// whole, so that the messages stored after its start (the newest of a module or a period)
// are marked.
double mapColumnEndMs(const MapScale& scale, int column, int step);

// What a column of a map shows, per pixel row: the most severe kind of message present.
enum MapSeverity : std::uint8_t {
    MapNothing = 0,
    MapError = 4,
    MapWarning = 3,
    MapNormal = 5,
};
MapSeverity mapSeverityOfType(std::int32_t type);
// Whether a mark of `severity` is painted over what `shown` holds; `shown` then holds it.
// An error covers anything, a warning anything but an error, a normal message only an
// empty place.
bool takeMapSeverity(std::uint8_t& shown, MapSeverity severity);

// Calls per second of a counter report; false for a report without a period.
bool counterRate(const StLogMesProps& record, double& perSecond);
// The top of a counter graph: the largest rounded rate of the counter's reports (type 6,
// `counterID` = counterId) times 1.2, truncated and raised to a multiple of 10.
unsigned counterScaleTop(CLogMesRecordsView records, std::int32_t counterId);

}  // namespace vesk::diag
