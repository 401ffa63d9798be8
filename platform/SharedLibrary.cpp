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

bool SharedLibrary::load(const std::filesystem::path& path, std::string* error) {
    unload();
    ::dlerror();
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        if (error) {
            const char* why = ::dlerror();
            *error = why != nullptr ? why : path.string() + ": cannot be loaded";
        }
        return false;
    }
    return true;
}

void SharedLibrary::unload() {
    if (m_handle != nullptr)
        ::dlclose(std::exchange(m_handle, nullptr));
}

void* SharedLibrary::symbol(const char* name, std::string* error) const {
    if (m_handle == nullptr) {
        if (error)
            *error = "no library is loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (address == nullptr && error) {
        const char* why = ::dlerror();
        *error = why != nullptr ? why : std::string(name) + ": not exported";
    }
    return address;
}

std::filesystem::path loadedFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : file;
}

}  // namespace vesk::platform
