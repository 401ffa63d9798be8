// A shared library loaded at run time, and the functions it exports.
#pragma once

#include <filesystem>
#include <string>

namespace vesk::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library with every symbol bound at once, kept to itself (no symbol of it
    // joins the program's). A library already held is released first. On failure `error`
    // (when given) says why and nothing is held.
    bool load(const std::filesystem::path& path, std::string* error = nullptr);
    void unload();
    bool isLoaded() const { return m_handle != nullptr; }

    // Address of an exported function; nullptr (with `error`) when the library does not
    // export it or none is loaded.
    void* symbol(const char* name, std::string* error = nullptr) const;

private:
    void* m_handle = nullptr;
};

// The file of the loaded program or library that holds `address` (a function or object of
// it); empty when none does.
std::filesystem::path loadedFileOf(const void* address);

}  // namespace vesk::platform
