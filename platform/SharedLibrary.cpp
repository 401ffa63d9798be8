/*
 * Wraps one dlopen handle owned by a single object: load() fills it, symbol() looks names up
 * through it, and unload(), also run by the destructor, move assignment and load(), closes it. A
 * null handle means nothing is held, so a moved-from object can be destroyed or loaded again.
 * loadedFileOf() needs no handle.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace vesk::platform {

SharedLibrary::~SharedLibrary() {
    unload();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        unload();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Result<> SharedLibrary::load(const std::filesystem::path& path) {
    unload();
    ::dlerror();
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        return Failure{FailureKind::Loader, 0,
                       why != nullptr ? why : path.string() + ": cannot be loaded"};
    }
    return {};
}

// Addresses obtained from symbol() may dangle afterwards.
void SharedLibrary::unload() {
    if (m_handle != nullptr)
        ::dlclose(std::exchange(m_handle, nullptr));
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    if (m_handle == nullptr)
        return Failure{FailureKind::NotOpen, 0, "no library is loaded"};
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    // A symbol whose value is null also fails here; dlerror() then has no text and the fallback is
    // used.
    if (address == nullptr) {
        const char* why = ::dlerror();
        return Failure{FailureKind::Loader, 0,
                       why != nullptr ? why : std::string(name) + ": not exported"};
    }
    return address;
}

std::filesystem::path loadedFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    // The loader's own name, possibly relative, serves when canonical() fails, for instance after
    // the file was deleted.
    return ec ? std::filesystem::path(info.dli_fname) : file;
}

}  // namespace vesk::platform
