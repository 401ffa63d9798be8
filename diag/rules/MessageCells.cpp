/*
 * Turns one log record into the HTML, header texts and colours of a table row. The StatsFlags
 * decide the kind of each column, and the kind decides which text function applies:
 * messageCellText for the message, valueCellText for the rest. Message arguments travel from raw
 * bytes through CLogMesArg and argumentValueText, are escaped, and only then put into the text by
 * substituteArguments. The functions depend on their inputs alone, apart from the locale used for
 * times.
 */
#include "diag/rules/MessageCells.h"

#include "diag/rules/Cp1251.h"
#include "diag/rules/NumberTexts.h"

#include <QDateTime>

#include <map>
#include <vector>

namespace vesk::diag {

namespace {

// Only ASCII digits count, because markerAt subtracts '0' to get the value; QChar::isDigit would
// also accept digits of other scripts.
bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A place marker "%1".."%99" at `pos`: its number and length, or number 0.
struct Marker {
    int number = 0;
    int length = 0;
};

// Takes at most two digits: "%123" is marker 12 followed by a plain "3", and "%05" is marker 5
// with length 3. "%0" gives number 0 with length 2, so callers must test the number, not the
// length. pos must lie inside the text.
Marker markerAt(const QString& text, int pos) {
    const int n = text.size();
    if (text[pos] != QLatin1Char('%') || pos + 1 >= n || !isAsciiDigit(text[pos + 1]))
        return {};
    int number = text[pos + 1].unicode() - '0';
    int length = 2;
    if (pos + 2 < n && isAsciiDigit(text[pos + 2])) {
        number = number * 10 + (text[pos + 2].unicode() - '0');
        length = 3;
    }
    return {number, length};
}

// CR LF goes first; replacing LF alone before it would leave a stray CR in front of each "<br>". A
// CR without LF stays as it is.
QString lineBreaksToHtml(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

// Needs a non-zero period; valueCellText returns before calling this or sharePercent when it is 0.
double perPeriod(double value, const StLogMesProps& row) {
    return value / row.period;
}

// The period is in seconds and ms in milliseconds: 1500 ms within a 60 s period is 2.5 percent.
double sharePercent(double ms, const StLogMesProps& row) {
    return ms / (row.period * 1000.0) * 100.0;
}

}  // namespace

int messageColumnCount(StatsFlags flags) {
    return 3 + (flags.calls ? 1 : 0) + (flags.data ? 2 : 0) + (flags.time ? 2 : 0);
}

// Data takes columns 3 and 4 and pushes time to 5 and 6; without data, time moves up to 3 and 4.
// CPU follows the last pair, so it is column 3 with calls alone, 5 with one pair and 7 with both.
CellKind cellKindAt(int column, StatsFlags f) {
    switch (column) {
        case 0:
            return CellKind::Time;
        case 1:
            return CellKind::Message;
        case 2:
            return f.calls ? CellKind::CallsPerSecond : CellKind::Cpu;
        case 3:
            return f.data ? CellKind::DataPerSecond : f.time ? CellKind::TimeShare : CellKind::Cpu;
        case 4:
            return f.data   ? CellKind::LargestPiece
                   : f.time ? CellKind::LargestTimeShare
                            : CellKind::Cpu;
        case 5:
            return f.data && f.time ? CellKind::TimeShare : CellKind::Cpu;
        case 6:
            return f.time ? CellKind::LargestTimeShare : CellKind::Cpu;
        case 7:
            return CellKind::Cpu;
        default:
            return CellKind::None;
    }
}

// With calls present, the titles follow the same column order as cellKindAt, so a change to either
// must be made in both. Without calls only the time, message and CPU titles exist.
QString messageHeaderText(int section, StatsFlags f) {
    switch (section) {
        case 0:
            return QStringLiteral("Время");
        case 1:
            return QStringLiteral("Сообщение");
        default:
            break;
    }
    if (!f.calls)
        return section == 2 ? QStringLiteral("CPU") : QString();
    switch (section) {
        case 2:
            return QStringLiteral("Раз/с");
        case 3:
            return f.data   ? QStringLiteral("Данных/с")
                   : f.time ? QStringLiteral("Времени")
                            : QStringLiteral("CPU");
        case 4:
            return f.data   ? QStringLiteral("Макс. кусок")
                   : f.time ? QStringLiteral("Макс.")
                            : QString();
        case 5:
            return f.data && f.time ? QStringLiteral("Времени") : QStringLiteral("CPU");
        case 6:
            return QStringLiteral("Макс.");
        case 7:
            return QStringLiteral("CPU");
        default:
            return {};
    }
}

// The quotes in the pattern also keep letters such as the d and m of dimGray from being read as
// day and minute fields. The second FONT tag is opened by the pattern and closed by the suffix
// added after formatting. Treating the value as UTC is what prevents a time-zone shift.
QString timeCellText(std::int64_t dateTime, const QLocale& locale) {
    // Quoted parts are copied without their quotes, so the HTML carries COLOR=navy.
    static const QString pattern = QStringLiteral(
        "<FONT COLOR='navy'>dd MMM.</FONT> hh:mm:ss <FONT SIZE=-1 COLOR='dimGray'>zzz");
    // Some locales abbreviate months with a full stop of their own ("дек."): one is enough.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(dateTime, Qt::UTC), pattern)
               .replace(QStringLiteral(".."), QStringLiteral(".")) +
           QStringLiteral("мс</FONT>");
}

// The checks run from general to special: time and CPU apply to every type but separators, while
// the remaining kinds need a counter report.
QString valueCellText(CellKind kind, const StLogMesProps& row) {
    if (kind == CellKind::Time)
        return row.type == LogMesSeparator ? QString() : timeCellText(row.dateTime);
    if (kind == CellKind::Cpu) {
        if (row.type == LogMesSeparator)
            return {};
        // The load is stored in tenths of a percent: 125 stands for 12.5%.
        return doubleToString(row.cpuLoad / 10.0, 1) + QLatin1Char('%');
    }
    if (row.type != LogMesPerfStats)
        return {};
    // The counters are reinterpreted as unsigned before any arithmetic, so large counts do not
    // turn negative.
    const auto calls = static_cast<std::uint32_t>(row.callCount);
    const auto data = static_cast<std::uint64_t>(row.dataCount);
    const auto dataMax = static_cast<std::uint32_t>(row.dataMax);
    const auto timeCount = static_cast<std::uint32_t>(row.timeCount);
    // Answered before the period test because the largest piece is a size, not a rate, and needs
    // no division.
    if (kind == CellKind::LargestPiece)
        return byteSizeToString(dataMax);
    // A counter report over no time has no rate.
    if (row.period == 0)
        return {};
    switch (kind) {
        case CellKind::CallsPerSecond:
            return QStringLiteral("<B><FONT COLOR='navy'>") +
                   QString::number(nearestInt32(perPeriod(calls, row))) +
                   QStringLiteral("</FONT></B>");
        case CellKind::DataPerSecond:
            return QStringLiteral("<B>") +
                   byteSizeToString(nearestInt32(perPeriod(static_cast<double>(data), row))) +
                   QStringLiteral("/c</B>");
        case CellKind::TimeShare:
            return QStringLiteral("<B>") + doubleToString(sharePercent(timeCount, row), 2) +
                   QStringLiteral("%</B>");
        // The longest time is measured against the whole period, just as the total is, so the two
        // shares can be compared.
        case CellKind::LargestTimeShare:
            return doubleToString(sharePercent(row.timeMax, row), 2);
        default:
            return {};
    }
}

// Signed and unsigned codes go through separate 64-bit conversions, so a UInt64 above the signed
// range keeps its value. The result is plain text; escaping it is left to the caller.
std::optional<QString> argumentValueText(const CLogMesArg& arg) {
    switch (arg.type()) {
        case CLogMesArg::Bool:
        case CLogMesArg::UInt8:
        case CLogMesArg::UInt16:
        case CLogMesArg::UInt32:
        case CLogMesArg::UInt64:
            return QString::number(static_cast<qulonglong>(arg.toUInt64()));
        case CLogMesArg::Int8:
        case CLogMesArg::Int16:
        case CLogMesArg::Int32:
        case CLogMesArg::Int64:
            return QString::number(static_cast<qlonglong>(arg.toInt64()));
        case CLogMesArg::Float:
        case CLogMesArg::Double:
            return QString::number(arg.toDouble(), 'f', 3);
        case CLogMesArg::Text: {
            const std::string_view text = arg.toText();
            return fromCp1251({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        }
        default:
            return std::nullopt;
    }
}

QString substituteArguments(const QString& text, std::span<const std::uint8_t> args, int argCount,
                            bool dumpLineBreaks) {
    std::vector<QString> values;
    std::size_t pos = 0;
    for (int k = 0; k < argCount; ++k) {
        if (args.size() - pos < 2)
            break;
        // A record is a code byte, a length byte and that many bytes of data, so a length of 4
        // makes 6 bytes. pos never passes args.size(), which keeps the unsigned subtractions from
        // wrapping.
        const std::size_t recordSize = 2u + args[pos + 1];
        if (recordSize > args.size() - pos)
            break;
        const auto arg = CLogMesArg::read(args.subspan(pos, recordSize));
        // Moving on before the value is checked lets the loop skip a bad record. The skipped
        // record reserves no marker: the next readable value takes its turn.
        pos += recordSize;
        if (!arg)
            continue;
        const auto value = argumentValueText(*arg);
        if (!value)
            continue;
        QString escaped = value->toHtmlEscaped();
        values.push_back(dumpLineBreaks ? lineBreaksToHtml(escaped) : escaped);
    }
    if (values.empty())
        return text;

    // Marker number -> value, the lowest numbers taking the values in order.
    std::map<int, const QString*> valueOf;
    // Collects the distinct marker numbers first, since the order of values follows the numbers
    // and not their places: "%3 then %1" with values A and B becomes "B then A".
    for (int i = 0; i < text.size(); ++i) {
        const Marker m = markerAt(text, i);
        if (m.number > 0)
            valueOf.emplace(m.number, nullptr);
    }
    std::size_t next = 0;
    for (auto& [number, value] : valueOf) {
        if (next == values.size())
            break;
        // The pointers stay valid because values no longer grows from here on. Markers left
        // without a value keep a null pointer.
        value = &values[next++];
    }

    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        const Marker m = markerAt(text, i);
        if (m.number > 0) {
            // The first pass entered each number found here, so the lookup adds nothing. A null
            // value puts the marker back as it was written.
            const QString* value = valueOf[m.number];
            result += value ? *value : text.mid(i, m.length);
            i += m.length;
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Escaping must come first; done afterwards it would turn the inserted "<br>" tags into visible
// text.
QString dumpTextToHtml(const QString& text) {
    return lineBreaksToHtml(text.toHtmlEscaped());
}

QString messageCellText(const StLogMesProps& row, std::span<const std::uint8_t> text,
                        std::span<const std::uint8_t> args, CounterLookup counter) {
    if (row.type == LogMesPerfStats) {
        // With no counter names at all the cell is empty; when only this counter is unknown, the
        // line still appears with its period and an empty name.
        if (!counter.anyCounters)
            return {};
        const QString name = counter.name ? counter.name->toHtmlEscaped() : QString();
        return QStringLiteral(
                   "<TABLE WIDTH=100% BORDER=0 CELLPADDING=0 CELLSPACING=0><TR><TD "
                   "WIDTH=20>&nbsp;</TD><TD>") +
               name + QStringLiteral("</TD><TD ALIGN='right'><FONT COLOR='dimGray'>") +
               QStringLiteral("в течение ") + QString::number(row.period) +
               QStringLiteral(" сек.") + QStringLiteral("</FONT></TD></TR></TABLE>");
    }
    // A dump is escaped before its arguments go in, because substituteArguments escapes the values
    // itself and a later pass would escape them twice. Escaping adds no '%', so it creates no new
    // markers.
    const bool dump = row.type == LogMesDump;
    QString s = fromCp1251UpToZero(text);
    // Other types keep their markup: message texts may carry HTML on purpose.
    if (dump)
        s = dumpTextToHtml(s);
    if (row.argCount != 0)
        s = substituteArguments(s, args, row.argCount, dump);
    return s;
}

QColor cellBackground(const StLogMesProps& row, int rowIndex, int column) {
    QColor base;
    switch (row.type) {
        case LogMesStart:
            base = QColor(0xCC, 0xFF, 0xFF);
            break;
        case LogMesWarning:
            base = QColor(0xFF, 0xFF, 0x66);
            break;
        case LogMesError:
            base = QColor(0xFF, 0x66, 0x66);
            break;
        case LogMesSuccess:
            base = QColor(0xCC, 0xFF, 0x99);
            break;
        case LogMesPerfStats:
            base = QColor(QRgb(static_cast<std::uint32_t>(row.color)));  // alpha ignored: opaque
            break;
        case LogMesDump:
            base = QColor(0xCE, 0xD8, 0xF6);
            break;
        case LogMesSeparator:
            return QColor(Qt::lightGray);
        default:
            base = QColor(Qt::white);
            break;
    }
    const bool evenRow = rowIndex % 2 == 0;
    // Even columns are darkened, more strongly on odd rows; odd columns are lightened on even rows
    // and plain on odd ones. White cannot get lighter, so odd columns of plain messages are white
    // in every row.
    const bool evenColumn = column % 2 == 0;
    if (evenRow)
        return evenColumn ? base.darker(103) : base.lighter(105);
    return evenColumn ? base.darker(108) : base;
}

}  // namespace vesk::diag
