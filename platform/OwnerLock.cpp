#include "platform/OwnerLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vesk::platform {

namespace {

// False only when the folder open on `fd` was seen to hold an entry.
bool folderMayBeEmpty(int fd) {
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return true;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(own), &::closedir);
    if (!folder) {
        ::close(own);
        return true;
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    }
    return true;
}

}  // namespace

int flockRetry(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int takeOwnerLock(int fd) {
    return flockRetry(fd, LOCK_SH) == 0 ? 0 : errno;
}

OwnerLockLook lookAtOwnerLock(int fd) {
    if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0)
        return {OwnerLockState::Abandoned, 0};
    if (errno != EWOULDBLOCK)
        return {OwnerLockState::LookFailed, errno};
    // Held shared by the owner, or exclusively for an instant by somebody who found the
    // object abandoned.
    if (flockRetry(fd, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? OwnerLockLook{OwnerLockState::BeingTaken, 0}
                                    : OwnerLockLook{OwnerLockState::LookFailed, errno};
    // The lock that stood may have been somebody's look that has ended meanwhile (one who
    // found the object abandoned and has removed it): then nobody holds it now.
    if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0)
        return {OwnerLockState::Abandoned, 0};
    flockRetry(fd, LOCK_UN);
    return {OwnerLockState::Held, 0};
}

bool withinSetUpGrace(std::int64_t changedSeconds, std::int64_t nowSeconds) {
    // A clock set back makes the object look younger, never older.
    return nowSeconds - changedSeconds < OwnerSetUpGraceSeconds;
}

bool mayBeInTheMaking(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return true;
    const bool empty = S_ISDIR(st.st_mode) ? folderMayBeEmpty(fd) : st.st_size == 0;
    if (!empty)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return withinSetUpGrace(st.st_ctim.tv_sec, now.tv_sec);
}

}  // namespace vesk::platform
