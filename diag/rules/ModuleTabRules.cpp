/*
 * Prepares what a module's tab displays: texts for durations, times and labels, the selectable
 * period widths, the column widths, and the link between table rows and seconds. The two row
 * functions work in opposite directions, lastRowNotLaterThan from a second to a row and
 * visibleRowsSpan from the scroll position to a time span. Both rely on rows being in ascending
 * time order.
 */
#include "diag/rules/ModuleTabRules.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace vesk::diag {

QString durationToString(std::uint64_t milliseconds, bool withMs) {
    if (milliseconds == 0)
        return {};
    QString text;
    std::uint64_t rest = milliseconds;
    // Takes whole units off rest, largest unit first, and writes nothing for a zero count: 3725000
    // ms gives 1 hour, 2 minutes and 5 seconds without a days part.
    auto take = [&](std::uint64_t unit, const char* name) {
        const std::uint64_t count = rest / unit;
        rest -= count * unit;
        if (count != 0)
            text += QString::number(count) + QString::fromUtf8(name);
    };
    take(86400000, " д. ");
    take(3600000, " ч. ");
    take(60000, " мин. ");
    // Seconds are cut off when the milliseconds follow separately and rounded when they do not:
    // 5600 ms is 5 s and 600 ms, or 6 s.
    const std::uint64_t seconds = withMs ? rest / 1000 : (rest + 500) / 1000;
    if (seconds != 0)
        text += QString::number(seconds) + QStringLiteral(" сек. ");
    if (withMs && rest % 1000 != 0)
        text += QString::number(rest % 1000) + QStringLiteral(" мс");
    // Each unit but the milliseconds ends in a space, which must not remain at the end.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

std::vector<PeriodWidthChoice> periodWidthChoices(std::int64_t rangeSeconds, int mapWidth) {
    static const struct {
        int seconds;
        const char* text;
    } kWidths[] = {
        {2592000, "30 суток"}, {1296000, "15 суток"}, {604800, "7 суток"}, {259200, "3 суток"},
        {86400, "1 суток"},    {43200, "12 часов"},   {21600, "6 часов"},  {10800, "3 часа"},
        {3600, "1 час"},       {1800, "30 минут"},    {900, "15 минут"},
    };
    std::vector<PeriodWidthChoice> choices;
    if (mapWidth > 0) {
        // Seconds that 4 pixels of the map stand for; a shorter period would be a mere dot.
        const auto fourPixels = static_cast<std::int64_t>(rangeSeconds * 4.0 / mapWidth);
        // The table runs from longest to shortest and each hit goes to the front, so the list ends
        // up shortest first. For two days (172800 s) on 800 pixels, 4 pixels are 864 s, which
        // leaves the widths from 15 minutes to 1 day.
        for (const auto& w : kWidths)
            if (rangeSeconds > w.seconds && fourPixels < w.seconds)
                choices.insert(choices.begin(), {QString::fromUtf8(w.text), w.seconds});
    }
    // Added unconditionally, so the list is never empty, even for a map without width.
    choices.push_back({QStringLiteral("Всё время"), WholeRangeWidth});
    return choices;
}

QString secondsText(std::int64_t seconds, const QString& pattern) {
    QString text = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(pattern);
    // Some locales abbreviate months with a full stop of their own ("дек."): one is enough.
    return text.replace(QStringLiteral(".."), QStringLiteral("."));
}

// The message column takes what the fixed columns leave, and from 3 columns up the widths add up
// to tableWidth - 16. For 8 columns in 1000 pixels it gets 1000 + 52 - 560 = 492, for a sum of
// 984. The lower limit of 20 can raise that sum in a narrow table.
std::vector<int> messageColumnWidths(int columns, int tableWidth) {
    constexpr int kNarrowest = 20;
    if (columns <= 0)
        return {};
    std::vector<int> widths(static_cast<std::size_t>(columns), 70);
    widths[0] = 122;
    if (columns >= 2)
        widths[1] = columns == 3 ? tableWidth - 183 : tableWidth + 52 - 70 * columns;
    if (columns > 3)
        widths[2] = 45;
    widths.back() = 45;
    for (int& w : widths)
        w = std::max(w, kNarrowest);
    return widths;
}

// Halves the range from..last and compares whole seconds, so among rows of the same second the
// last one wins: for rows at 10, 20, 20 and 30 s, asking for 20 gives index 2. When even the row
// at from is later, from is still returned, so callers cannot take the result as proof of a match.
std::size_t lastRowNotLaterThan(CLogMesRecordsView rows, std::size_t from, std::int64_t seconds) {
    if (rows.empty())
        return 0;
    from = std::min(from, rows.size() - 1);
    auto secondsOf = [&](std::size_t i) { return rows.dateTime(i) / 1000; };
    std::size_t low = from;
    std::size_t high = rows.size() - 1;
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (seconds >= secondsOf(mid))
            low = mid;
        else
            high = mid;
    }
    // The halving never looks at the last row itself.
    if (high > low && seconds >= secondsOf(high))
        low = high;
    return low;
}

VisibleSpan visibleRowsSpan(CLogMesRecordsView rows, int scrollValue, int visibleRows) {
    VisibleSpan span;
    const auto n = static_cast<std::int64_t>(rows.size());
    if (n == 0 || visibleRows >= n || visibleRows <= 0)
        return span;
    // The scroll value counts one ahead of the row index: value 10 with 20 visible rows spans rows
    // 9 to 28. Both ends are held inside the list.
    const std::int64_t first = std::min<std::int64_t>(std::max(scrollValue - 1, 0), n - 1);
    const std::int64_t last = std::min<std::int64_t>(first + visibleRows - 1, n - 1);
    const double ms = static_cast<double>(rows.dateTime(static_cast<std::size_t>(last)) -
                                          rows.dateTime(static_cast<std::size_t>(first)));
    span.width = static_cast<int>(std::lround(ms / 1000));
    // Rows less than half a second apart round to a width of 0, and then no start is reported.
    if (span.width > 0) {
        span.hasStart = true;
        const auto at = static_cast<std::size_t>(std::min<std::int64_t>(scrollValue, n - 1));
        span.start = static_cast<int>(rows.dateTime(at) / 1000);
    }
    return span;
}

// The mask drops the top byte, so 0xFF00AB12 is written as 00ab12.
QString counterLabelHtml(const QString& name, std::int32_t colour, int rowHeight,
                         unsigned scaleTop) {
    // Six digits always: a colour with a zero red part is still the colour it names.
    const QString hex = QStringLiteral("%1").arg(static_cast<std::uint32_t>(colour) & 0xFFFFFFu, 6,
                                                 16, QLatin1Char('0'));
    return QStringLiteral("<TABLE WIDTH=100% HEIGHT=") + QString::number(rowHeight) +
           QStringLiteral(" BGCOLOR='#") + hex +
           QStringLiteral("' CELLPADDING=1 CELLSPACING=1><TR><TD>") + name.toHtmlEscaped() +
           QStringLiteral("</TD></TR><TR><TD><FONT COLOR='dimGray'>Диапазон 0-") +
           QString::number(scaleTop) + QStringLiteral("</FONT></TD></TR></TABLE>");
}

// Both texts are escaped, so a '<' or '&' in them shows as typed and cannot break the surrounding
// tags.
QString logFileTitleHtml(const QString& name, const QString& description) {
    return QStringLiteral("<B>") + name.toHtmlEscaped() +
           QStringLiteral("</B>  -  <FONT COLOR='navy'>") + description.toHtmlEscaped() +
           QStringLiteral("</FONT>");
}

}  // namespace vesk::diag
