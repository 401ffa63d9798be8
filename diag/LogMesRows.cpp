#include "diag/LogMesRows.h"

#include <algorithm>
#include <cstring>

namespace vesk::diag {

std::uint8_t* CLogMesRows::reserve(std::size_t bytes, std::uint64_t& position) {
    if (bytes == 0) {
        position = 0;
        return nullptr;
    }
    if (_blocksInUse == 0 || _blocks[_blocksInUse - 1].size() - _usedInLastBlock < bytes) {
        if (_blocksInUse == _blocks.size()) {
            const std::size_t size = _blocks.empty()
                                         ? FirstBlockSize
                                         : std::min(_blocks.back().size() * 2, LargestBlockSize);
            _blocks.emplace_back(size);
        }
        ++_blocksInUse;
        _usedInLastBlock = 0;
    }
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

void CLogMesRows::append(const StLogMesProps& record, std::span<const std::uint8_t> text,
                         std::span<const std::uint8_t> args) {
    text = text.first(std::min(text.size(), MaxTextBytes));
    args = args.first(std::min(args.size(), MaxArgsBytes));
    StLogMesProps row = record;
    row.size = text.empty() ? 0 : static_cast<std::uint16_t>(text.size() + 1);
    row.argsSize = static_cast<std::uint8_t>(args.size());

    std::uint64_t position = 0;
    std::uint8_t* place = reserve(row.size + row.argsSize, position);
    if (!text.empty()) {
        std::memcpy(place, text.data(), text.size());
        place[text.size()] = 0;
    }
    if (!args.empty())
        std::memcpy(place + row.size, args.data(), args.size());
    // Positions first: a failed allocation then leaves the rows as they were.
    _dataAt.push_back(position);
    try {
        _records.push_back(row);
    } catch (...) {
        _dataAt.pop_back();
        throw;
    }
}

void CLogMesRows::clear() {
    _records.clear();
    _dataAt.clear();
    _blocksInUse = 0;
    _usedInLastBlock = 0;
}

void CLogMesRows::trim() {
    _records.trim();
    _dataAt.trim();
    _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(_blocksInUse), _blocks.end());
    if (_blocks.empty())
        _blocks.shrink_to_fit();
}

std::span<const std::uint8_t> CLogMesRows::text(std::size_t i) const {
    const StLogMesProps& row = _records[i];
    if (row.size == 0)
        return {};
    return {at(_dataAt[i]), row.size};
}

std::span<const std::uint8_t> CLogMesRows::args(std::size_t i) const {
    const StLogMesProps& row = _records[i];
    if (row.argsSize == 0)
        return {};
    return {at(_dataAt[i]) + row.size, row.argsSize};
}

std::size_t CLogMesRows::memoryBytes() const {
    std::size_t bytes = _records.memoryBytes() + _dataAt.memoryBytes();
    for (const CMemoryBlock& block : _blocks)
        bytes += block.size();
    return bytes;
}

}  // namespace vesk::diag
