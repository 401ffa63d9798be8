// What a cell of the message table shows: columns chosen by the kinds of performance
// statistics present, HTML cell texts and the background colour by message type.
//
// Rows are StLogMesProps records with their text and argument copies beside them; the
// text is code page 1251 and ends at its first zero byte, the argument list is a
// MessArgList of untrusted bytes.
#pragma once

#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace vesk::diag {

// Which counter values the loaded rows hold (a non-zero call, data or time count).
struct StatsFlags {
    bool calls = false;
    bool data = false;
    bool time = false;
};

enum class CellKind {
    Time,
    Message,
    CallsPerSecond,
    DataPerSecond,
    LargestPiece,
    TimeShare,
    LargestTimeShare,
    Cpu,
    None,  // column 8 and beyond: no value at all
};

// 3 + 1 for calls + 2 for data + 2 for time: 3 to 8.
int messageColumnCount(StatsFlags flags);
CellKind cellKindAt(int column, StatsFlags flags);
// Horizontal header text of a section; a null QString where the section has none.
QString messageHeaderText(int section, StatsFlags flags);

// "dd MMM." in navy, "hh:mm:ss" and the milliseconds in small grey, from local
// milliseconds since 1970-01-01 shown without any time-zone conversion; the month as
// `locale` abbreviates it (the system's locale in the table).
QString timeCellText(std::int64_t dateTime, const QLocale& locale = QLocale::system());

// Calls, data, time share and CPU cells. Empty for the rows that do not show the value,
// and the per-second cells of a counter report whose period is 0.
QString valueCellText(CellKind kind, const StLogMesProps& row);

// Text of one argument value ("%k" replacement); nothing for a code outside 1..12.
std::optional<QString> argumentValueText(const CLogMesArg& arg);

// Puts the values of `argCount` records of `args` into the place markers "%1".."%99"
// of `text` in one pass: the n-th readable value goes to the n-th lowest marker number
// present, at every occurrence; inserted values are never searched for markers again.
// Reading stops at a record that runs past the list; a malformed record or one with an
// unknown code gives no value. Values are HTML-escaped; with `dumpLineBreaks` their line
// ends also become "<br>", as the dump text around them does.
QString substituteArguments(const QString& text, std::span<const std::uint8_t> args, int argCount,
                            bool dumpLineBreaks = false);

// The escaping of a dump shown as text: HTML entities for & < > ", then CR LF and LF as
// "<br>".
QString dumpTextToHtml(const QString& text);

// The counter a type-6 row names, as the model knows it.
struct CounterLookup {
    bool anyCounters = false;       // the model holds at least one counter name
    const QString* name = nullptr;  // this row's counter; null when not known
};

// Message cell: the counter line of a type-6 row, otherwise the text (code page 1251,
// up to its first zero) with its arguments in place.
QString messageCellText(const StLogMesProps& row, std::span<const std::uint8_t> text,
                        std::span<const std::uint8_t> args, CounterLookup counter);

// Background of a cell: the type's colour shaded in a checkerboard (type 8 unshaded).
QColor cellBackground(const StLogMesProps& row, int rowIndex, int column);

}  // namespace vesk::diag
