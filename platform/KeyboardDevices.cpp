#include "platform/KeyboardDevices.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vesk::platform {

DeviceFolderWatch::~DeviceFolderWatch() {
    close();
}

DeviceFolderWatch::DeviceFolderWatch(DeviceFolderWatch&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_lastError(other.m_lastError) {}

DeviceFolderWatch& DeviceFolderWatch::operator=(DeviceFolderWatch&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_lastError = other.m_lastError;
    }
    return *this;
}

bool DeviceFolderWatch::open(const std::string& folder) {
    close();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    constexpr std::uint32_t mask =
        IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF;
    if (inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_lastError = 0;
    return true;
}

void DeviceFolderWatch::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool DeviceFolderWatch::takeChanges() {
    if (m_fd < 0) {
        return false;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno != EAGAIN) {
            m_lastError = errno;
        }
        return changed;
    }
}

}  // namespace vesk::platform
