// A shared library loaded at run time, and the functions it exports.
#pragma once

#include "platform/Result.h"

#include <filesystem>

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
    // joins the program's). A library already held is released first. On failure (kind
    // Loader, the loader's text) nothing is held.
    Result<> load(const std::filesystem::path& path);
    void unload();
    bool isLoaded() const { return m_handle != nullptr; }

    // Address of an exported function; a failure when the library does not export it (kind
    // Loader) or none is loaded (kind NotOpen).
    Result<void*> symbol(const char* name) const;

private:
    void* m_handle = nullptr;
};

// The file of the loaded program or library that holds `address` (a function or object of
// it); empty when none does.
std::filesystem::path loadedFileOf(const void* address);

}  // namespace vesk::platform
