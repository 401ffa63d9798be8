// What tells, without reading a file, whether it was changed or replaced since an earlier
// look: where it lies (device and inode), its size, and when its content and its status last
// changed (to the nanosecond). Writing, truncating, replacing or renaming another file onto
// its name all give another stamp; reading it does not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk::platform {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // last change of the content
    std::int64_t changedNs = 0;   // last change of the status (content, modes, links, times)

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (a link is followed); empty when there is none or it
// cannot be looked at.
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

}  // namespace vesk::platform
