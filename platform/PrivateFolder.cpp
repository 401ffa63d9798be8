#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

int flockRetry(int fd, int op) {
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Removes this user's folders under `prefix` whose owner no longer holds its lock. A folder is
// made before its owner locks it, so one changed less than the grace time ago stays.
void removeAbandoned(const std::filesystem::path& folder, std::string_view prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path path = it->path();
        if (path.filename().string().rfind(prefix, 0) != 0)
            continue;
        UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec - st.st_mtim.tv_sec < PrivateFolder::SetUpGraceSeconds)
            continue;
        if (flockRetry(dir.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace

Result<PrivateFolder> PrivateFolder::make(std::string_view prefix) {
    const std::filesystem::path folder = temporaryFilesFolder();
    if (!prefix.empty())
        removeAbandoned(folder, prefix);
    std::string name = (folder / std::string(prefix)).string() + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name it has just made unique.
    if (::mkdtemp(name.data()) == nullptr)
        return systemFailure("cannot make a private folder " + name, errno);
    UniqueFd lock(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || flockRetry(lock.get(), LOCK_SH) != 0) {
        const int code = errno;
        std::error_code ignored;
        std::filesystem::remove_all(name, ignored);
        return systemFailure("cannot lock the private folder " + name, code);
    }
    return PrivateFolder(std::filesystem::path(name), std::move(lock));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_lock = std::move(other.m_lock);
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
    m_lock.reset();
}

}  // namespace vesk::platform
