/*
 * Makes temporary folders guarded by an owner lock and clears away those whose owner has ended.
 * make() first sweeps the prefix, then creates a folder, locks it and checks that its name still
 * leads to it, since another process's sweep may come between creation and lock. The object then
 * keeps path and lock together until remove(); an empty path marks one that owns no folder.
 */
#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// Whether `path` still names the folder open on `fd` (nobody removed it meanwhile).
bool stillNamed(const std::filesystem::path& path, int fd) {
    // Device and inode together identify a folder, so a new one made under the same name does not
    // pass for the locked one.
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

// A folder is made before its owner can lock it; one found abandoned meanwhile (its maker
// paused for longer than the grace time) is made anew.
constexpr int MakeAttempts = 4;

}  // namespace

std::size_t PrivateFolder::removeAbandoned(std::string_view prefix) {
    if (prefix.empty())
        return 0;
    std::size_t removed = 0;
    std::error_code ec;
    // An error in opening or reading the folder ends the sweep early; the count so far is still
    // returned.
    for (std::filesystem::directory_iterator it(temporaryFilesFolder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path path = it->path();
        if (!path.filename().string().starts_with(prefix))
            continue;
        UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        // Abandoned leaves dir holding the exclusive lock until the end of this round. A maker
        // that wakes up meanwhile waits in takeOwnerLock(), and then finds its folder gone through
        // stillNamed().
        if (lookAtOwnerLock(dir.get()).state != OwnerLockState::Abandoned ||
            mayBeInTheMaking(dir.get()))
            continue;
        std::error_code failed;
        std::filesystem::remove_all(path, failed);
        removed += !failed;
    }
    return removed;
}

Result<PrivateFolder> PrivateFolder::make(std::string_view prefix) {
    const std::filesystem::path folder = temporaryFilesFolder();
    removeAbandoned(prefix);
    for (int attempt = 1;; ++attempt) {
        std::string name = (folder / std::string(prefix)).string() + "XXXXXX";
        // mkdtemp makes the folder with mode 0700 under a name it has just made unique.
        if (::mkdtemp(name.data()) == nullptr)
            return systemFailure("cannot make a private folder " + name, errno);
        UniqueFd lock(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int code = lock.valid() ? takeOwnerLock(lock.get()) : errno;
        if (code == 0 && stillNamed(name, lock.get()))
            return PrivateFolder(std::filesystem::path(name), std::move(lock));
        if (code == 0)
            code = ENOENT;  // removed before its lock was taken
        // Only a vanished folder is worth another try, under a fresh name; other errors, or a
        // fourth loss, end in failure.
        if (code == ENOENT && attempt < MakeAttempts)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(name, ignored);
        return systemFailure("cannot lock the private folder " + name, code);
    }
}

// The exchange leaves the source's path empty for certain, so its destructor does not delete the
// folder that has moved here.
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
    // The lock is released only after the deletion, so that no sweep takes the folder for
    // abandoned while it is being emptied.
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
    m_lock.reset();
}

}  // namespace vesk::platform
