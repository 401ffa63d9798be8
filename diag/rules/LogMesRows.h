// The loaded message rows of one log file, kept small: a million rows are what a week of a
// busy module holds. Each row is a 32-byte record of what the viewer reads from the
// database (type, time, CPU load, the sizes and where its copies are); its text and
// argument list are copied into large blocks instead of one allocation per row, rows with
// the same text (most rows: a message keeps its text and varies its arguments) share one
// copy of it, and a counter report's values are kept beside the rows, for the rows that
// have one.
//
// A row reads back as the StLogMesProps record it was appended as (operator[]): the
// members the viewer fills (type, dateTime, cpuLoad, dumpID, argCount, the counter report
// of a type-6 row) as given, `size` and `argsSize` as copied, every other member at its
// default. A type-6 row keeps no text and a row with a text no dump id, as the model's rows
// have none; what else a record holds (`reserved2`, `format`, ...) is not kept.
//
// A row's text copy is the taken bytes plus one zero byte, and `size` = bytes + 1, so
// it holds at most MaxTextBytes bytes; an argument copy holds at most MaxArgsBytes
// bytes (`argsSize` is 8 bits). Longer inputs are cut to those limits.
#pragma once

#include "devlib/core/LogMessage.h"
#include "diag/rules/ChunkedList.h"
#include "diag/rules/MemoryBlock.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::diag {

// Message records of a map, in time order.
using CLogMesRecords = CChunkedList<StLogMesProps>;

class CLogMesRows {
public:
    static constexpr std::size_t MaxTextBytes = 65534;
    static constexpr std::size_t MaxArgsBytes = 255;

    // Appends the record with copies of `text` and `args`; sets its `size` and
    // `argsSize` from what was copied (0 for an empty one).
    void append(const StLogMesProps& record, std::span<const std::uint8_t> text,
                std::span<const std::uint8_t> args);
    // Empties the rows and keeps their memory for the next rows.
    void clear();
    // Gives back the memory that the rows do not use.
    void trim();

    std::size_t size() const { return _rows.size(); }
    bool empty() const { return _rows.empty(); }
    // The row's record, built anew.
    StLogMesProps operator[](std::size_t i) const;
    std::int64_t dateTime(std::size_t i) const { return _rows[i].dateTime; }
    std::int32_t type(std::size_t i) const { return _rows[i].type; }

    // The row's text copy including its terminating zero (`size` bytes); empty when
    // the row has none.
    std::span<const std::uint8_t> text(std::size_t i) const;
    // The row's argument copy (`argsSize` bytes).
    std::span<const std::uint8_t> args(std::size_t i) const;

    // Bytes held by the rows, the counter reports, the positions of the texts and the
    // copies (not the small index of the texts).
    std::size_t memoryBytes() const;

private:
    // One row. `ref` is, by what the row holds: the index of its text (a row with a text),
    // the index of its counter report (type 6), or its dump id.
    struct Row {
        std::int64_t dateTime;
        std::int32_t type;
        std::uint16_t cpuLoad;
        std::uint16_t size;  // text bytes + 1; 0 without a text
        std::uint32_t ref;
        std::uint8_t argsSize;
        std::uint8_t argCount;
        std::uint8_t pad[2];
        std::uint64_t argsAt;  // position of the argument copy
    };
    static_assert(sizeof(Row) == 32);
    // The values of a counter report (type 6).
    struct Report {
        std::int64_t dataCount;
        std::int32_t counterID;
        std::int32_t color;
        std::int32_t callCount;
        std::int32_t dataMax;
        std::int32_t timeCount;
        std::uint16_t period;
        std::uint16_t timeMax;
    };
    static_assert(sizeof(Report) == 32);

    // Copies go into blocks growing from 128 KiB to 4 MiB; a copy never spans two blocks.
    static constexpr std::size_t FirstBlockSize = 128 * 1024;
    static constexpr std::size_t LargestBlockSize = 4 * 1024 * 1024;
    static_assert(MaxTextBytes + 1 + MaxArgsBytes <= FirstBlockSize);

    std::uint8_t* reserve(std::size_t bytes, std::uint64_t& position);
    const std::uint8_t* at(std::uint64_t position) const;
    std::uint32_t textIndex(std::span<const std::uint8_t> text);

    CChunkedList<Row> _rows;
    CChunkedList<Report> _reports;
    // Positions (block index << 32 | offset) of the text copies, by text index.
    CChunkedList<std::uint64_t> _textAt;
    // Every text copied since the last clear(), by its bytes: its text index.
    std::unordered_map<std::string_view, std::uint32_t> _textCopies;
    std::vector<CMemoryBlock> _blocks;
    std::size_t _blocksInUse = 0;      // blocks that hold copies; the others wait for reuse
    std::size_t _usedInLastBlock = 0;  // bytes used in block _blocksInUse - 1
};

// A list of message records as the maps and the module tab read them: a map's records or
// the loaded rows. It refers to the list, which must outlive it.
class CLogMesRecordsView {
public:
    CLogMesRecordsView() = default;
    CLogMesRecordsView(const CLogMesRecords& records) : _records(&records) {}
    CLogMesRecordsView(const CLogMesRows& rows) : _rows(&rows) {}

    std::size_t size() const { return _records ? _records->size() : _rows ? _rows->size() : 0; }
    bool empty() const { return size() == 0; }
    StLogMesProps operator[](std::size_t i) const {
        return _records ? (*_records)[i] : (*_rows)[i];
    }
    std::int64_t dateTime(std::size_t i) const {
        return _records ? (*_records)[i].dateTime : _rows->dateTime(i);
    }
    std::int32_t type(std::size_t i) const {
        return _records ? (*_records)[i].type : _rows->type(i);
    }

    friend bool operator==(const CLogMesRecordsView&, const CLogMesRecordsView&) = default;

private:
    const CLogMesRecords* _records = nullptr;
    const CLogMesRows* _rows = nullptr;
};

}  // namespace vesk::diag
