/*
 * Replaces a file by way of a temporary neighbour, in a fixed order: create, set mode, write,
 * flush, close, rename. A failure before the rename returns early and leaves the target untouched,
 * and the guard removes the temporary file.
 */
#include "platform/AtomicFile.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::platform {

namespace {

// The umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t modeForNewFile() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        return systemFailure("cannot create a temporary file beside " + path.string(), errno);

    struct TempGuard {
        const std::string& name;
        bool keep = false;
        ~TempGuard() {
            if (!keep)
                ::unlink(name.c_str());
        }
    } guard{tmpl};

    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : modeForNewFile();
    // mkostemp creates the file as 0600, which would otherwise replace the old mode.
    if (::fchmod(fd.get(), mode) != 0)
        return systemFailure("cannot set the mode of " + tmpl, errno);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure("cannot write " + tmpl, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        return systemFailure("cannot flush " + tmpl, errno);
    // Closed by hand because close can still report a write error, which must stop the rename.
    if (::close(fd.release()) != 0)
        return systemFailure("cannot close " + tmpl, errno);
    if (::rename(tmpl.c_str(), path.c_str()) != 0)
        return systemFailure("cannot replace " + path.string(), errno);
    guard.keep = true;

    // The rename itself reaches the disk with the folder's entry.
    UniqueFd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new content is already in place, so a failure here is not reported.
    if (dir.valid())
        ::fsync(dir.get());
    return {};
}

}  // namespace vesk::platform
