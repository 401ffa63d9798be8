// A message row of the log viewer as a LogDB file could give it: a type, counter values, a
// text and an argument list of any bytes. Builds every cell of the row, and keeps the row's
// copies the way the message model does.
//   byte 0: type; byte 1: argCount; bytes 2-3: period; 4-7: calls; 8-11: largest piece and
//   time; 12-19: data; byte 20: the text's length; then the text, then the argument list.
#include "diag/rules/LogMesRows.h"
#include "diag/rules/MessageCells.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using namespace vesk::diag;
    constexpr std::size_t Header = 21;
    if (size < Header)
        return 0;
    StLogMesProps row;
    row.type = data[0] % 14;
    row.argCount = data[1];
    std::memcpy(&row.period, data + 2, 2);
    std::memcpy(&row.callCount, data + 4, 4);
    std::memcpy(&row.dataMax, data + 8, 4);
    std::memcpy(&row.dataCount, data + 12, 8);
    row.timeCount = row.dataMax;
    row.timeMax = row.period;
    row.cpuLoad = row.period;
    row.color = row.callCount;
    const std::size_t textSize = std::min<std::size_t>(data[20], size - Header);
    const std::span<const std::uint8_t> text(data + Header, textSize);
    const std::span<const std::uint8_t> args(data + Header + textSize, size - Header - textSize);

    CLogMesRows rows;
    rows.append(row, text, args);
    const QString name = QStringLiteral("counter");
    (void)messageCellText(rows[0], rows.text(0), rows.args(0), {true, &name});
    const StatsFlags all{true, true, true};
    for (int column = 0; column < messageColumnCount(all); ++column) {
        (void)valueCellText(cellKindAt(column, all), rows[0]);
        (void)cellBackground(rows[0], data[1], column);
    }
    return 0;
}
