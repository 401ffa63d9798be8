// The loaded message rows of one log file: StLogMesProps records (what the counter graphs
// paint) and, beside them, each row's copies of its text and argument list, kept in large
// blocks instead of one allocation per row. Rows with the same text (most rows: a message
// keeps its text constant and varies its arguments) share one copy of it.
//
// A row's text copy is the taken bytes plus one zero byte, and `size` = bytes + 1, so
// it holds at most MaxTextBytes bytes; an argument copy holds at most MaxArgsBytes
// bytes (`argsSize` is 8 bits). Longer inputs are cut to those limits.
#pragma once

#include "devlib/core/LogMessage.h"
#include "diag/ChunkedList.h"
#include "diag/MemoryBlock.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::diag {

// Message records of a map or of the loaded rows, in time order.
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

    std::size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    const StLogMesProps& operator[](std::size_t i) const { return _records[i]; }
    std::int64_t dateTime(std::size_t i) const { return _records[i].dateTime; }
    const CLogMesRecords& records() const { return _records; }

    // The row's text copy including its terminating zero (`size` bytes); empty when
    // the row has none.
    std::span<const std::uint8_t> text(std::size_t i) const;
    // The row's argument copy (`argsSize` bytes).
    std::span<const std::uint8_t> args(std::size_t i) const;

    // Bytes held by the records, their positions and the copies (not the small index of the
    // texts).
    std::size_t memoryBytes() const;

private:
    // Copies go into blocks growing from 128 KiB to 4 MiB; a copy never spans two blocks.
    static constexpr std::size_t FirstBlockSize = 128 * 1024;
    static constexpr std::size_t LargestBlockSize = 4 * 1024 * 1024;
    static_assert(MaxTextBytes + 1 + MaxArgsBytes <= FirstBlockSize);

    std::uint8_t* reserve(std::size_t bytes, std::uint64_t& position);
    const std::uint8_t* at(std::uint64_t position) const;

    CLogMesRecords _records;
    // Positions (block index << 32 | offset) of each row's text and argument copies.
    CChunkedList<std::uint64_t> _textAt;
    CChunkedList<std::uint64_t> _argsAt;
    // Every text copied since the last clear(), by its bytes.
    std::unordered_map<std::string_view, std::uint64_t> _textCopies;
    std::vector<CMemoryBlock> _blocks;
    std::size_t _blocksInUse = 0;      // blocks that hold copies; the others wait for reuse
    std::size_t _usedInLastBlock = 0;  // bytes used in block _blocksInUse - 1
};

}  // namespace vesk::diag
