// File names made from 1251 texts (module names from other programs) and 1251 texts read
// back from names in a folder listing: every text comes back as it was, 0x98 included.
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string name = vesk::platform::fileNameFromCp1251(bytes);
    if (vesk::platform::cp1251FromFileName(name) != bytes)
        std::abort();
    // A listed name of any bytes.
    (void)vesk::platform::cp1251FromFileName(bytes);
    return 0;
}
