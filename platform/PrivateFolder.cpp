#include "platform/PrivateFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace vesk::platform {

namespace {

std::filesystem::path temporaryFilesFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp)
                                          : std::filesystem::path("/tmp");
}

}  // namespace

Result<PrivateFolder> PrivateFolder::make(std::string_view prefix) {
    std::string name = (temporaryFilesFolder() / std::string(prefix)).string() + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name it has just made unique.
    if (::mkdtemp(name.data()) == nullptr)
        return systemFailure("cannot make a private folder " + name, errno);
    return PrivateFolder(std::filesystem::path(name));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    remove();
}

void PrivateFolder::remove() noexcept {
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
}

}  // namespace vesk::platform
