// A folder of the process's own for files no one else may read or change, such as the copy of
// a database read where the original cannot be. Made new (mode 0700, a name no other folder
// has) in the system's folder for temporary files ($TMPDIR, else /tmp); removed with all it
// holds when its owner goes.
#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string_view>
#include <utility>

namespace vesk::platform {

class PrivateFolder {
public:
    // A new folder whose name begins with `prefix`.
    static Result<PrivateFolder> make(std::string_view prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes the folder and everything in it; what cannot be removed stays.
    ~PrivateFolder();

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit PrivateFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path m_path;
};

}  // namespace vesk::platform
