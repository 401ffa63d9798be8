// The rules of the module tab that need no widget: the period widths it offers, its
// duration and time texts, the widths of the message table's columns, the row a time
// scrolls to, and the escaping of the texts it shows as HTML.
#pragma once

#include "diag/rules/LogMesRows.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vesk::diag {

// "1 д. 2 ч. 3 мин. 4 сек." (days, hours, minutes, seconds, each only when not 0); the
// seconds rounded to nearest, or truncated and followed by the milliseconds (" мс") when
// `withMs`. Empty for 0.
QString durationToString(std::uint64_t milliseconds, bool withMs);

// One choice of the period width box: its text and its width in seconds.
struct PeriodWidthChoice {
    QString text;
    int seconds = 0;
};
// The width that stands for the whole loaded range ("Всё время").
inline constexpr int WholeRangeWidth = 2147483647;

// The widths worth offering for a range of `rangeSeconds` on a map `mapWidth` pixels wide:
// those shorter than the range and longer than what 4 pixels of the map stand for, shortest
// first, then "Всё время". A map not laid out yet (no width) offers only "Всё время".
std::vector<PeriodWidthChoice> periodWidthChoices(std::int64_t rangeSeconds, int mapWidth);

// Seconds of local wall-clock time as the tab shows them ("dd MMM.\nhh:mm:ss" and the like),
// without any time-zone conversion.
QString secondsText(std::int64_t seconds, const QString& pattern);

// Widths of the message table's `columns` columns (3 to 8) in a table `tableWidth` wide: the
// time 122, the message what is left, the counter values 70 (calls and the last 45). A
// narrow table keeps every column at least 20 pixels wide.
std::vector<int> messageColumnWidths(int columns, int tableWidth);

// The last row from `from` on whose time (whole seconds) is not later than `seconds`; `from`
// when even that row is later. Rows are in time order; `from` must be a row.
std::size_t lastRowNotLaterThan(CLogMesRecordsView rows, std::size_t from, std::int64_t seconds);

// The time span of the message rows in view, which the selected log file's map shows as its
// slider: `visibleRows` rows from the row before the scroll value, in whole seconds, and the
// time of the row at the scroll value as its start. Width 0 when every row is in view.
struct VisibleSpan {
    int width = 0;          // seconds, rounded
    bool hasStart = false;  // a start is given (width above 0)
    int start = 0;          // seconds, truncated
};
VisibleSpan visibleRowsSpan(CLogMesRecordsView rows, int scrollValue, int visibleRows);

// The label of a counter graph's row: its name on its colour and the graph's range.
QString counterLabelHtml(const QString& name, std::int32_t colour, int rowHeight,
                         unsigned scaleTop);
// The selected log file's name and description.
QString logFileTitleHtml(const QString& name, const QString& description);

}  // namespace vesk::diag
