/*
 * Holds a named lock as an exclusive flock on a file in a folder of the user's own. acquire()
 * gives up any earlier lock first, then checks the name and the folder, opens the file and locks
 * it. The descriptor reaches m_fd only once the flock is taken, so a failed call leaves the object
 * holding nothing, not even its former lock. The lock file itself stays on disk after release();
 * only the flock on it counts.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk::platform {

namespace {

bool validName(std::string_view name) {
    // With ".lock" added, a name has at most 205 bytes, below the 255 that common Linux file
    // systems allow.
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

}  // namespace

std::filesystem::path defaultLockFolder() {
    if (const char* dir = ::getenv("VESK_LOCK_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    if (const char* run = ::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0')
        return std::filesystem::path(run) / "vesk";
    return std::filesystem::temp_directory_path() / ("vesk-" + std::to_string(::getuid()));
}

Result<> InstanceLock::acquire(std::string_view name, const std::filesystem::path& folder) {
    release();
    if (!validName(name))
        return Failure{FailureKind::Invalid, 0, "invalid lock name"};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemFailure("mkdir", errno);
    // A folder that someone else could swap files in would let them hold our lock for us.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return systemFailure("lstat", errno);
    // lstat reports a symbolic link as a link, so one in the folder's place is no directory here.
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0)
        return Failure{
            FailureKind::Access, 0,
            "the lock folder " + folder.string() + " belongs to another user or is shared"};
    const std::filesystem::path file = folder / (std::string(name) + ".lock");
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return systemFailure("open", errno);
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return Failure{FailureKind::Busy, errno, "the lock " + std::string(name) + " is held"};
        return systemFailure("flock", errno);
    }
    m_fd = std::move(fd);
    return {};
}

void InstanceLock::release() {
    m_fd.reset();
}

}  // namespace vesk::platform
