/*
 * Loads a library and looks up a list of call names in it, stopping at the first one missing.
 * Addresses go to the caller's array, and bindCalls copies them to the real slots only after
 * success, so a failure leaves those untouched.
 */
#include "testtool/core/LibraryBinding.h"

#include <system_error>

namespace vesk::testtool {

namespace {

// Why the library at `library` did not load, in Russian with its path; `loader` is the
// system loader's own (English) text, kept only where no plainer reason is known.
std::string loadProblem(const std::filesystem::path& library, const std::string& loader) {
    namespace fs = std::filesystem;
    std::string quoted = library.string();
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    // A bare name is looked up by the loader in its own paths, so checking it as a file would test
    // the current folder instead.
    if (!library.has_parent_path())
        return "библиотека " + quoted + " не загружена из путей поиска библиотек (" + loader + ")";
    std::error_code ec;
    const fs::file_status status = fs::status(library, ec);
    // A missing file may set `ec` as well, so this test comes before those on `ec`.
    if (status.type() == fs::file_type::not_found)
        return "файла " + quoted + " нет";
    if (ec == std::errc::permission_denied)
        return "нет доступа к файлу " + quoted + " или к его папке";
    if (ec)
        return "файл " + quoted + " недоступен (системная ошибка " + std::to_string(ec.value()) +
               ")";
    if (fs::is_directory(status))
        return quoted + " - это папка, а не файл библиотеки";
    return "файл " + quoted +
           " не загружается как библиотека: он не для этой системы, повреждён, нет прав на "
           "его чтение или не хватает нужных ему библиотек (" +
           loader + ")";
}

}  // namespace

bool loadCalls(platform::SharedLibrary& shared, const std::filesystem::path& library,
               std::string_view subject, std::span<const char* const> names,
               std::span<void*> addresses, std::string& error) {
    if (const platform::Result<> loaded = shared.load(library); !loaded) {
        error = "Библиотека " + std::string(subject) +
                " не загружена: " + loadProblem(library, loaded.text());
        return false;
    }
    // `addresses` must be at least as long as `names`.
    for (std::size_t i = 0; i < names.size(); ++i) {
        addresses[i] = shared.symbol(names[i]).valueOr(nullptr);
        if (addresses[i] == nullptr) {
            error = "В библиотеке " + std::string(subject) + " нет вызова " +
                    std::string(names[i]) + " (" + library.string() + ")";
            // Addresses found so far are worthless once the library is unloaded.
            shared.unload();
            return false;
        }
    }
    error.clear();
    return true;
}

}  // namespace vesk::testtool
