#include "diag/LogMesRows.h"

#include <algorithm>
#include <cstring>

namespace vesk::diag {

std::uint8_t* CLogMesRows::reserve(std::size_t bytes, std::uint64_t& position) {
    if (bytes == 0) {
        position = 0;
        return nullptr;
    }
    if (BlockSize - _usedInLastBlock < bytes) {
        _blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize));
        _usedInLastBlock = 0;
    }
    position = (static_cast<std::uint64_t>(_blocks.size() - 1) << 20) | _usedInLastBlock;
    std::uint8_t* place = _blocks.back().get() + _usedInLastBlock;
    _usedInLastBlock += bytes;
    return place;
}

const std::uint8_t* CLogMesRows::at(std::uint64_t position) const {
    return _blocks[position >> 20].get() + (position & (BlockSize - 1));
}

void CLogMesRows::append(const StLogMesProps& record, std::span<const std::uint8_t> text,
                         std::span<const std::uint8_t> args) {
    text = text.first(std::min(text.size(), MaxTextBytes));
    args = args.first(std::min(args.size(), MaxArgsBytes));
    StLogMesProps row = record;
    row.size = text.empty() ? 0 : static_cast<std::uint16_t>(text.size() + 1);
    row.argsSize = static_cast<std::uint8_t>(args.size());

    // Reserve first: a failed allocation leaves the lists as they were.
    std::uint64_t position = 0;
    std::uint8_t* place = reserve(row.size + row.argsSize, position);
    _records.reserve(_records.size() + 1);
    _dataAt.reserve(_dataAt.size() + 1);
    if (!text.empty()) {
        std::memcpy(place, text.data(), text.size());
        place[text.size()] = 0;
    }
    if (!args.empty())
        std::memcpy(place + row.size, args.data(), args.size());
    _records.push_back(row);
    _dataAt.push_back(position);
}

void CLogMesRows::clear() {
    _records.clear();
    _records.shrink_to_fit();
    _dataAt.clear();
    _dataAt.shrink_to_fit();
    _blocks.clear();
    _usedInLastBlock = BlockSize;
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
    return _records.capacity() * sizeof(StLogMesProps) +
           _dataAt.capacity() * sizeof(std::uint64_t) + _blocks.size() * BlockSize;
}

}  // namespace vesk::diag
