/*
 * Stores each message as a fixed-size row that points to its variable parts. append() cuts the
 * inputs to their limits, places the argument bytes through reserve(), and puts either a report
 * index, a text index or the dump id into the row's one `ref` member; operator[] makes the same
 * choice in reverse. Texts take one more step, from the index to a position in the blocks, so that
 * equal texts share a copy. The row is added last, after everything it refers to exists.
 */
#include "diag/rules/LogMesRows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vesk::diag {

// Hands out `bytes` bytes in the last block in use, or at the start of the next one when they do
// not fit; the rest of the old block then stays unused. Blocks kept by clear() are taken again
// before a new one is allocated. Even the smallest block holds the longest copy, so a block just
// entered needs no second check.
std::uint8_t* CLogMesRows::reserve(std::size_t bytes, std::uint64_t& position) {
    if (bytes == 0) {
        position = 0;
        return nullptr;
    }
    if (_blocksInUse == 0 || _blocks[_blocksInUse - 1].size() - _usedInLastBlock < bytes) {
        if (_blocksInUse == _blocks.size()) {
            // Each new block doubles the last one: 128 KiB, 256 KiB, 512 KiB and so on, until 4
            // MiB is reached.
            const std::size_t size = _blocks.empty()
                                         ? FirstBlockSize
                                         : std::min(_blocks.back().size() * 2, LargestBlockSize);
            _blocks.emplace_back(size);
        }
        ++_blocksInUse;
        _usedInLastBlock = 0;
    }
    // Offset 300 in the third block gives (2 << 32) | 300; at() takes the upper half as the block
    // index and the lower half as the offset. Offsets stay below 4 MiB, so they never reach the
    // upper half.
    position = (static_cast<std::uint64_t>(_blocksInUse - 1) << 32) | _usedInLastBlock;
    auto* place =
        reinterpret_cast<std::uint8_t*>(_blocks[_blocksInUse - 1].data()) + _usedInLastBlock;
    _usedInLastBlock += bytes;
    return place;
}

const std::uint8_t* CLogMesRows::at(std::uint64_t position) const {
    return reinterpret_cast<const std::uint8_t*>(_blocks[position >> 32].data()) +
           (position & 0xFFFFFFFFu);
}

// Finds the text by its bytes or copies it and gives it the next index. The search key must view
// the copy in the block, not the caller's bytes, which need not outlive the call.
std::uint32_t CLogMesRows::textIndex(std::span<const std::uint8_t> text) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
    if (const auto known = _textCopies.find(bytes); known != _textCopies.end())
        return known->second;
    if (_textAt.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    std::uint64_t position = 0;
    std::uint8_t* place = reserve(text.size() + 1, position);
    std::memcpy(place, text.data(), text.size());
    place[text.size()] = 0;
    const auto index = static_cast<std::uint32_t>(_textAt.size());
    _textAt.push_back(position);
    try {
        _textCopies.emplace(std::string_view(reinterpret_cast<const char*>(place), text.size()),
                            index);
    } catch (...) {
        // Takes the position back so that the list holds no text that the map cannot find. The
        // bytes reserved for the copy are not taken back.
        _textAt.pop_back();
        throw;
    }
    return index;
}

void CLogMesRows::append(const StLogMesProps& record, std::span<const std::uint8_t> text,
                         std::span<const std::uint8_t> args) {
    const bool report = record.type == LogMesPerfStats;
    text = report ? text.first(0) : text.first(std::min(text.size(), MaxTextBytes));
    args = args.first(std::min(args.size(), MaxArgsBytes));
    Row row{};
    row.dateTime = record.dateTime;
    row.type = record.type;
    row.cpuLoad = record.cpuLoad;
    // The longest text, 65534 bytes, gives 65535 with its zero, the largest value of 16 bits.
    row.size = text.empty() ? 0 : static_cast<std::uint16_t>(text.size() + 1);
    row.argsSize = static_cast<std::uint8_t>(args.size());
    row.argCount = record.argCount;

    // A failed allocation leaves the rows as they were (copies made for nothing stay
    // unused, a text stays found by its bytes).
    if (!args.empty())
        std::memcpy(reserve(args.size(), row.argsAt), args.data(), args.size());
    if (report) {
        if (_reports.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();
        row.ref = static_cast<std::uint32_t>(_reports.size());
        _reports.push_back({record.dataCount, record.counterID, record.color, record.callCount,
                            record.dataMax, record.timeCount, record.period, record.timeMax});
    } else if (!text.empty()) {
        row.ref = textIndex(text);
    } else {
        // The dump id keeps its bits through the unsigned member: -1 is stored as 4294967295 and
        // operator[] casts it back to -1.
        row.ref = static_cast<std::uint32_t>(record.dumpID);
    }
    try {
        _rows.push_back(row);
    } catch (...) {
        // The report was added before the row, so without the row it must go again.
        if (report)
            _reports.pop_back();
        throw;
    }
}

StLogMesProps CLogMesRows::operator[](std::size_t i) const {
    const Row& row = _rows[i];
    StLogMesProps record;
    record.type = row.type;
    record.dateTime = row.dateTime;
    record.cpuLoad = row.cpuLoad;
    record.size = row.size;
    record.argsSize = row.argsSize;
    record.argCount = row.argCount;
    // The type has to be tested before the size: a report row has size 0 too, and its report index
    // would otherwise be read as a dump id.
    if (row.type == LogMesPerfStats) {
        const Report& report = _reports[row.ref];
        record.period = report.period;
        record.callCount = report.callCount;
        record.dataCount = report.dataCount;
        record.dataMax = report.dataMax;
        record.timeCount = report.timeCount;
        record.timeMax = report.timeMax;
        record.counterID = report.counterID;
        record.color = report.color;
    } else if (row.size == 0) {
        record.dumpID = static_cast<std::int32_t>(row.ref);
    }
    return record;
}

void CLogMesRows::clear() {
    _rows.clear();
    _reports.clear();
    _textAt.clear();
    // The keys view bytes in the blocks, which the next copies overwrite, so the map must be
    // emptied together with the block counters.
    _textCopies.clear();
    _blocksInUse = 0;
    _usedInLastBlock = 0;
}

void CLogMesRows::trim() {
    _rows.trim();
    _reports.trim();
    _textAt.trim();
    // The blocks in use come first in the list, so dropping the tail leaves every stored position
    // valid.
    _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(_blocksInUse), _blocks.end());
    if (_blocks.empty())
        _blocks.shrink_to_fit();
}

std::span<const std::uint8_t> CLogMesRows::text(std::size_t i) const {
    const Row& row = _rows[i];
    if (row.size == 0)
        return {};
    return {at(_textAt[row.ref]), row.size};
}

std::span<const std::uint8_t> CLogMesRows::args(std::size_t i) const {
    const Row& row = _rows[i];
    if (row.argsSize == 0)
        return {};
    return {at(row.argsAt), row.argsSize};
}

std::size_t CLogMesRows::memoryBytes() const {
    std::size_t bytes = _rows.memoryBytes() + _reports.memoryBytes() + _textAt.memoryBytes();
    // Blocks count with their whole size, filled or not, so clear() does not lower the sum; trim()
    // can.
    for (const CMemoryBlock& block : _blocks)
        bytes += block.size();
    return bytes;
}

}  // namespace vesk::diag
