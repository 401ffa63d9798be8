// Hot-plug of input devices: a watch on the folder of device nodes (inotify) that tells
// when nodes appear, go away or change their access rights (udev sets them just after a
// node appears).
#pragma once

#include <string>

namespace vesk::platform {

class DeviceFolderWatch {
public:
    DeviceFolderWatch() = default;
    ~DeviceFolderWatch();
    DeviceFolderWatch(DeviceFolderWatch&& other) noexcept;
    DeviceFolderWatch& operator=(DeviceFolderWatch&& other) noexcept;
    DeviceFolderWatch(const DeviceFolderWatch&) = delete;
    DeviceFolderWatch& operator=(const DeviceFolderWatch&) = delete;

    // Starts watching; a watch already open is closed first. False with lastError() set
    // when the folder cannot be watched.
    bool open(const std::string& folder);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // errno of the last failed call; 0 when none failed.
    int lastError() const { return m_lastError; }

    // True when any node of the folder appeared, went away or changed its rights since the
    // last call. Takes every pending notification; never waits.
    bool takeChanges();

private:
    int m_fd = -1;
    int m_lastError = 0;
};

}  // namespace vesk::platform
