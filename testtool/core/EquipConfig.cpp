/*
 * Splits the record's decimal link and output words into zero-based indices, or gives nothing when
 * they are out of range.
 */
#include "testtool/core/EquipConfig.h"

namespace vesk::testtool {

std::optional<LinkEnd> decodeLink(std::int32_t link) {
    const int switcher = link / 10;
    const int output = link % 10;
    if (switcher < 1 || switcher > SwitcherCount || output < 1 || output > 4)
        return std::nullopt;
    return LinkEnd{switcher - 1, output};
}

std::optional<int> outputInput(std::int32_t outWord) {
    // The last digit is ignored: 281 gives index 27.
    const int input = outWord / 10;
    if (outWord <= 0 || input < 1 || input > InputCountMax)
        return std::nullopt;
    return input - 1;
}

}  // namespace vesk::testtool
