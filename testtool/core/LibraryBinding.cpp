#include "testtool/core/LibraryBinding.h"

namespace vesk::testtool {

bool loadCalls(platform::SharedLibrary& shared, const std::filesystem::path& library,
               std::string_view subject, std::span<const char* const> names,
               std::span<void*> addresses, std::string& error) {
    if (!shared.load(library, &error)) {
        error = "Библиотека " + std::string(subject) + " не загружена: " + error;
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        addresses[i] = shared.symbol(names[i]);
        if (addresses[i] == nullptr) {
            error = "В библиотеке " + std::string(subject) + " нет вызова " +
                    std::string(names[i]) + " (" + library.string() + ")";
            shared.unload();
            return false;
        }
    }
    error.clear();
    return true;
}

}  // namespace vesk::testtool
