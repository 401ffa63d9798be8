// A list of plain records kept in chunks instead of one growing array: appending never
// moves what is already there, so a list of a million records costs one write of each
// record, and references to its records stay valid while it grows. Chunks grow from 64
// records to 32768, so a short list stays small. An emptied list keeps its chunks until
// trim().
#pragma once

#include "diag/rules/MemoryBlock.h"

#include <bit>
#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

namespace vesk::diag {

template <typename T>
class CChunkedList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    static constexpr std::size_t FirstBits = 6;   // the first chunk: 64 records
    static constexpr std::size_t LargeBits = 15;  // from the tenth chunk on: 32768 records
    static constexpr std::size_t GrowingChunks = LargeBits - FirstBits;
    static constexpr std::size_t GrowingRecords = ((std::size_t(1) << GrowingChunks) - 1)
                                                  << FirstBits;

public:
    void push_back(const T& value) {
        if (_size == _capacity) {
            const std::size_t records = chunkRecords(_chunks.size());
            _chunks.emplace_back(records * sizeof(T));
            _capacity += records;
        }
        ::new (static_cast<void*>(place(_size))) T(value);
        ++_size;
    }
    // Drops the last record (of a list that is not empty).
    void pop_back() { --_size; }
    // Empties the list and keeps its chunks for the records that come next: refilling
    // memory the process already wrote is much cheaper than writing fresh memory.
    void clear() { _size = 0; }
    // Gives back the chunks that hold no record.
    void trim() {
        while (!_chunks.empty() && _capacity - chunkRecords(_chunks.size() - 1) >= _size) {
            _capacity -= chunkRecords(_chunks.size() - 1);
            _chunks.pop_back();
        }
        if (_chunks.empty())
            _chunks.shrink_to_fit();
    }

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const T& operator[](std::size_t i) const { return *slot(i); }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[_size - 1]; }
    std::size_t memoryBytes() const {
        return _capacity * sizeof(T) + _chunks.capacity() * sizeof(CMemoryBlock);
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*_list)[_i]; }
        pointer operator->() const { return &(*_list)[_i]; }
        reference operator[](difference_type n) const { return (*_list)[_i + n]; }
        const_iterator& operator++() { return ++_i, *this; }
        const_iterator operator++(int) { return {_list, _i++}; }
        const_iterator& operator--() { return --_i, *this; }
        const_iterator operator--(int) { return {_list, _i--}; }
        const_iterator& operator+=(difference_type n) { return _i += n, *this; }
        const_iterator& operator-=(difference_type n) { return _i -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return static_cast<difference_type>(a._i) - static_cast<difference_type>(b._i);
        }
        friend bool operator==(const_iterator a, const_iterator b) { return a._i == b._i; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a._i <=> b._i; }

    private:
        friend class CChunkedList;
        const_iterator(const CChunkedList* list, std::size_t i) : _list(list), _i(i) {}
        const CChunkedList* _list = nullptr;
        std::size_t _i = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, _size}; }

private:
    static std::size_t chunkRecords(std::size_t chunk) {
        return std::size_t(1) << (chunk < GrowingChunks ? FirstBits + chunk : LargeBits);
    }
    std::byte* place(std::size_t i) const {
        std::size_t chunk, offset;
        if (i < GrowingRecords) {
            chunk = std::bit_width((i >> FirstBits) + 1) - 1;
            offset = i - (((std::size_t(1) << chunk) - 1) << FirstBits);
        } else {
            const std::size_t j = i - GrowingRecords;
            chunk = GrowingChunks + (j >> LargeBits);
            offset = j & ((std::size_t(1) << LargeBits) - 1);
        }
        return _chunks[chunk].data() + offset * sizeof(T);
    }
    const T* slot(std::size_t i) const {
        return std::launder(reinterpret_cast<const T*>(place(i)));
    }

    std::vector<CMemoryBlock> _chunks;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
};

}  // namespace vesk::diag
