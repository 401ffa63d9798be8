/*
 * Keeps log rows in three parallel columns (record, text position, args position), with the bytes
 * themselves packed into large blocks. append() fills them, storing equal texts once, and text()
 * and args() resolve the positions again. clear() keeps the blocks for refilling; trim() gives the
 * unused ones back.
 */
#include "diag/LogMesRows.h"

#include <algorithm>
#include <cstring>

namespace vesk::diag {

std::uint8_t* CLogMesRows::reserve(std::size_t bytes, std::uint64_t& position) {
    // Position 0 is also the first real place in the first block, so readers must go by the row's
    // sizes, not by the position.
    if (bytes == 0) {
        position = 0;
        return nullptr;
    }
    // A piece never spans two blocks: if the rest of the last one is too short, it stays unused. A
    // request must therefore not exceed the size of a block.
    if (_blocksInUse == 0 || _blocks[_blocksInUse - 1].size() - _usedInLastBlock < bytes) {
        if (_blocksInUse == _blocks.size()) {
            const std::size_t size = _blocks.empty()
                                         ? FirstBlockSize
                                         : std::min(_blocks.back().size() * 2, LargestBlockSize);
            _blocks.emplace_back(size);
        }
        // Counted only once the block exists, so a failed allocation above changes nothing. After
        // clear() this steps through the kept blocks again.
        ++_blocksInUse;
        _usedInLastBlock = 0;
    }
    // Block index in the upper 32 bits, offset in the lower: offset 16 in the third block gives
    // 0x200000010.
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
    // The size includes the closing zero: a text of 5 bytes gives 6, an empty one 0 with nothing
    // stored.
    row.size = text.empty() ? 0 : static_cast<std::uint16_t>(text.size() + 1);
    row.argsSize = static_cast<std::uint8_t>(args.size());

    std::uint64_t textAt = 0;
    if (!text.empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
        const auto known = _textCopies.find(bytes);
        if (known != _textCopies.end()) {
            textAt = known->second;
        } else {
            std::uint8_t* place = reserve(text.size() + 1, textAt);
            std::memcpy(place, text.data(), text.size());
            place[text.size()] = 0;
            // The key views the stored bytes, not the caller's, which may be gone after this call.
            // So clear() must empty this map before the blocks are overwritten.
            _textCopies.emplace(std::string_view(reinterpret_cast<const char*>(place), text.size()),
                                textAt);
        }
    }
    std::uint64_t argsAt = 0;
    if (!args.empty())
        std::memcpy(reserve(args.size(), argsAt), args.data(), args.size());

    // A failed allocation leaves the rows as they were.
    _textAt.push_back(textAt);
    try {
        _argsAt.push_back(argsAt);
        try {
            _records.push_back(row);
        } catch (...) {
            // The rethrow reaches the outer handler, which shortens _textAt too; index i must mean
            // the same row in all three columns.
            _argsAt.pop_back();
            throw;
        }
    } catch (...) {
        _textAt.pop_back();
        throw;
    }
}

void CLogMesRows::clear() {
    _records.clear();
    _textAt.clear();
    _argsAt.clear();
    _textCopies.clear();
    _blocksInUse = 0;
    _usedInLastBlock = 0;
}

void CLogMesRows::trim() {
    _records.trim();
    _textAt.trim();
    _argsAt.trim();
    // No row refers to blocks past _blocksInUse, so the remaining positions stay valid.
    _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(_blocksInUse), _blocks.end());
    if (_blocks.empty())
        _blocks.shrink_to_fit();
}

std::span<const std::uint8_t> CLogMesRows::text(std::size_t i) const {
    const StLogMesProps& row = _records[i];
    if (row.size == 0)
        return {};
    return {at(_textAt[i]), row.size};
}

std::span<const std::uint8_t> CLogMesRows::args(std::size_t i) const {
    const StLogMesProps& row = _records[i];
    if (row.argsSize == 0)
        return {};
    return {at(_argsAt[i]), row.argsSize};
}

std::size_t CLogMesRows::memoryBytes() const {
    std::size_t bytes = _records.memoryBytes() + _textAt.memoryBytes() + _argsAt.memoryBytes();
    for (const CMemoryBlock& block : _blocks)
        bytes += block.size();
    return bytes;
}

}  // namespace vesk::diag
