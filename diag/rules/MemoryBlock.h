// Raw storage for the viewer's record lists: large blocks are mapped with all their pages
// up front (a page fault per page is what filling a large list costs most on some
// virtual machines); small blocks come from the heap.
#pragma once

#include "platform/PopulatedMemory.h"

#include <cstddef>
#include <memory>
#include <new>

namespace vesk::diag {

class CMemoryBlock {
public:
    static constexpr std::size_t PopulateFrom = 256 * 1024;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit CMemoryBlock(std::size_t bytes) : _size(bytes) {
        if (bytes >= PopulateFrom) {
            _mapped = platform::PopulatedMemory(bytes);
            if (_mapped.data() != nullptr)
                return;
        }
        _heap = std::make_unique_for_overwrite<std::byte[]>(bytes);
    }

    std::byte* data() const {
        return _heap ? _heap.get() : static_cast<std::byte*>(_mapped.data());
    }
    std::size_t size() const { return _size; }

private:
    platform::PopulatedMemory _mapped;
    std::unique_ptr<std::byte[]> _heap;
    std::size_t _size;
};

}  // namespace vesk::diag
