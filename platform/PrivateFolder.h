// A folder of the process's own for files no one else may read or change, such as the copy of
// a database read where the original cannot be. Made new (mode 0700, a name no other folder
// has) in the system's folder for temporary files ($TMPDIR, else /tmp); removed with all it
// holds when its owner goes. The owner holds the owner lock of platform/OwnerLock.h on the
// folder for as long as it keeps it, so that a folder left by an owner that was killed is
// known and removed: by removeAbandoned(), and by the next make() of the same prefix.
#pragma once

#include "platform/OwnerLock.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vesk::platform {

class PrivateFolder {
public:
    // A new folder whose name begins with `prefix`. Folders left under the same prefix are
    // removed first (removeAbandoned).
    static Result<PrivateFolder> make(std::string_view prefix);
    // Removes, with all they hold, the folders of this user in the folder for temporary files
    // whose names begin with `prefix` and whose owner has ended; gives how many went. A folder
    // whose owner lives, or that may still be in the making (empty, and made less than
    // SetUpGraceSeconds ago), stays. The prefix must be one that only this system's folders
    // begin with; an empty one removes nothing.
    static std::size_t removeAbandoned(std::string_view prefix);
    // How long an empty folder without a lock is taken to be still in the making.
    static constexpr int SetUpGraceSeconds = OwnerSetUpGraceSeconds;

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes the folder and everything in it; what cannot be removed stays.
    ~PrivateFolder();

    const std::filesystem::path& path() const { return m_path; }

private:
    PrivateFolder(std::filesystem::path path, UniqueFd lock)
        : m_path(std::move(path)), m_lock(std::move(lock)) {}
    void remove() noexcept;

    std::filesystem::path m_path;
    UniqueFd m_lock;  // the folder itself, open with the owner's shared flock
};

}  // namespace vesk::platform
