/*
 * Takes a file's identity, size and change times from a single stat call, so that two stamps can
 * be compared instead of the content.
 */
#include "platform/FileStamp.h"

#include <sys/stat.h>

namespace vesk::platform {

namespace {

// Widened before multiplying; 2 s and 5 ns give 2,000,000,005.
std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modifiedNs = nanoseconds(st.st_mtim);
    stamp.changedNs = nanoseconds(st.st_ctim);
    return stamp;
}

}  // namespace vesk::platform
