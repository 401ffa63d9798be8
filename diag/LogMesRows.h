// The loaded message rows of one log file: StLogMesProps records in a contiguous list
// (what the counter graphs paint) and, beside them, each row's own copies of its text
// and argument list, kept in large blocks instead of one allocation per row.
//
// A row's text copy is the taken bytes plus one zero byte, and `size` = bytes + 1, so
// it holds at most MaxTextBytes bytes; an argument copy holds at most MaxArgsBytes
// bytes (`argsSize` is 8 bits). Longer inputs are cut to those limits.
#pragma once

#include "devlib/core/LogMessage.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vesk::diag {

class CLogMesRows {
public:
    static constexpr std::size_t MaxTextBytes = 65534;
    static constexpr std::size_t MaxArgsBytes = 255;

    // Appends the record with copies of `text` and `args`; sets its `size` and
    // `argsSize` from what was copied (0 for an empty one).
    void append(const StLogMesProps& record, std::span<const std::uint8_t> text,
                std::span<const std::uint8_t> args);
    void clear();

    std::size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    const StLogMesProps& operator[](std::size_t i) const { return _records[i]; }
    const std::vector<StLogMesProps>& records() const { return _records; }

    // The row's text copy including its terminating zero (`size` bytes); empty when
    // the row has none.
    std::span<const std::uint8_t> text(std::size_t i) const;
    // The row's argument copy (`argsSize` bytes).
    std::span<const std::uint8_t> args(std::size_t i) const;

    // Bytes held by the records, their positions and the copies.
    std::size_t memoryBytes() const;

private:
    static constexpr std::size_t BlockSize = std::size_t(1) << 20;
    static_assert(MaxTextBytes + 1 + MaxArgsBytes <= BlockSize);

    std::uint8_t* reserve(std::size_t bytes, std::uint64_t& position);
    const std::uint8_t* at(std::uint64_t position) const;

    std::vector<StLogMesProps> _records;
    std::vector<std::uint64_t> _dataAt;  // block index << 20 | offset of the text copy
    std::vector<std::unique_ptr<std::uint8_t[]>> _blocks;
    std::size_t _usedInLastBlock = BlockSize;
};

}  // namespace vesk::diag
