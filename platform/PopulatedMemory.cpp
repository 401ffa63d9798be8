/*
 * Owns one anonymous mapping, unmapped by reset(). A null m_data means that nothing is owned;
 * moving passes the mapping on and empties the source, so it is unmapped once.
 */
#include "platform/PopulatedMemory.h"

#include <sys/mman.h>

namespace vesk::platform {

PopulatedMemory::PopulatedMemory(std::size_t bytes) noexcept {
    // mmap refuses a length of 0, so the object simply stays empty.
    if (bytes == 0)
        return;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        return;
    m_data = p;
    m_size = bytes;
}

PopulatedMemory& PopulatedMemory::operator=(PopulatedMemory&& other) noexcept {
    if (this != &other) {
        reset();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void PopulatedMemory::reset() noexcept {
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace vesk::platform
