/*
 * Wraps one inotify descriptor that watches a folder. open() keeps it only once the watch is set,
 * and takeChanges() empties its queue into a single yes or no, without telling which node changed.
 */
#include "platform/KeyboardDevices.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vesk::platform {

Result<> DeviceFolderWatch::open(const std::string& folder) {
    close();
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid())
        return systemFailure("inotify_init1", errno);
    constexpr std::uint32_t mask =
        IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF;
    if (inotify_add_watch(fd.get(), folder.c_str(), mask) < 0)
        return systemFailure("watch " + folder, errno);
    m_fd = std::move(fd);
    return {};
}

void DeviceFolderWatch::close() {
    m_fd.reset();
}

bool DeviceFolderWatch::takeChanges() {
    if (!m_fd.valid()) {
        return false;
    }
    bool changed = false;
    // Room for several events at once; a buffer too small for the next event would make read()
    // fail.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An empty queue ends here with EAGAIN, which relies on IN_NONBLOCK from open().
        return changed;
    }
}

}  // namespace vesk::platform
