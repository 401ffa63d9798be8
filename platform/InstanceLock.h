// Single-instance locks: a named lock that one process at a time holds for as long as it
// runs. The installation's Windows side uses named mutexes ("VESK_CENTER"); here a name is an
// exclusive flock on "<name>.lock" in the lock folder. The kernel drops the lock when the
// holder ends, however it ends, so a crashed holder never blocks the next start.
#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <string_view>

namespace vesk::platform {

// The folder named by VESK_LOCK_DIR when it is set and not empty; else "vesk" in the user's
// runtime folder ($XDG_RUNTIME_DIR); else "vesk-<uid>" in the system's temporary folder.
std::filesystem::path defaultLockFolder();

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

    // Takes the lock of `name` (letters, digits, "_", "-" and "." only) without waiting. The
    // folder is created with mode 0700 when missing and refused when another user owns it or
    // others may write into it. A lock already held by this object is released first.
    // Fails with Busy while another process (or another lock object) holds the name; with
    // Invalid for a bad name, Access for a refused folder and System when the folder or the
    // lock file could not be made or opened.
    Result<> acquire(std::string_view name,
                     const std::filesystem::path& folder = defaultLockFolder());
    void release();
    bool held() const { return m_fd.valid(); }

private:
    UniqueFd m_fd;
};

}  // namespace vesk::platform
