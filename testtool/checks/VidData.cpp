/*
 * Maps the memory block shared with the analysis program and gives access to its words and frame
 * area. create() or open() must succeed before words or data are touched, as the accessors do not
 * test the mapping.
 */
#include "testtool/checks/VidData.h"

#include <cstdlib>

namespace vesk::testtool {

std::string vidDataName() {
    if (const char* name = std::getenv("VESK_VIDDATA_NAME"); name != nullptr && *name != '\0')
        return name;
    return "VIDDATA";
}

bool VidDataBlock::create(std::string_view name) {
    return m_memory.create(name, sizeof(TVidData)).ok();
}

bool VidDataBlock::open(std::string_view name) {
    if (!m_memory.open(name))
        return false;
    // The accessors assume a whole TVidData, so a smaller block is unmapped again instead of being
    // read past its end.
    if (m_memory.size() < sizeof(TVidData)) {
        m_memory.close();
        return false;
    }
    return true;
}

void VidDataBlock::close() {
    m_memory.close();
}

std::uint32_t* VidDataBlock::wordAt(VidWord word) const {
    return static_cast<TVidData*>(m_memory.data())->words + static_cast<std::size_t>(word);
}

std::uint32_t VidDataBlock::load(VidWord word, std::memory_order order) const {
    // The other process changes these words at any time, hence atomic access on plain memory.
    return std::atomic_ref<std::uint32_t>(*wordAt(word)).load(order);
}

void VidDataBlock::store(VidWord word, std::uint32_t value, std::memory_order order) {
    std::atomic_ref<std::uint32_t>(*wordAt(word)).store(value, order);
}

VidWords VidDataBlock::words() const {
    VidWords out{};
    for (std::size_t i = 0; i < VidDataWordCount; ++i)
        out[i] = load(static_cast<VidWord>(i));
    return out;
}

std::span<std::uint8_t> VidDataBlock::frameData() {
    return {static_cast<TVidData*>(m_memory.data())->data, VidDataFrameBytes};
}

}  // namespace vesk::testtool
