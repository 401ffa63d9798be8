// Private anonymous memory whose pages are all mapped when it is made, so that writing it
// takes no page fault. Meant for large blocks that will be written whole: on some virtual
// machines one fault per page costs more than filling the page.
#pragma once

#include <cstddef>

namespace vesk::platform {

class PopulatedMemory {
public:
    PopulatedMemory() = default;
    // Zero-filled memory of `bytes` bytes; empty (data() null) when it cannot be had.
    explicit PopulatedMemory(std::size_t bytes) noexcept;
    ~PopulatedMemory() { reset(); }

    PopulatedMemory(PopulatedMemory&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    PopulatedMemory& operator=(PopulatedMemory&& other) noexcept;
    PopulatedMemory(const PopulatedMemory&) = delete;
    PopulatedMemory& operator=(const PopulatedMemory&) = delete;

    void* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }

    // Gives the memory back to the system.
    void reset() noexcept;

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace vesk::platform
