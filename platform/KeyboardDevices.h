// Hot-plug of input devices: a watch on the folder of device nodes (inotify) that tells
// when nodes appear, go away or change their access rights (udev sets them just after a
// node appears).
#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <string>

namespace vesk::platform {

class DeviceFolderWatch {
public:
    DeviceFolderWatch() = default;
    DeviceFolderWatch(DeviceFolderWatch&& other) noexcept = default;
    DeviceFolderWatch& operator=(DeviceFolderWatch&& other) noexcept = default;

    // Starts watching; a watch already open is closed first. Fails (System, with the errno)
    // when the folder cannot be watched.
    Result<> open(const std::string& folder);
    void close();
    bool isOpen() const { return m_fd.valid(); }

    // True when any node of the folder appeared, went away or changed its rights since the
    // last call. Takes every pending notification; never waits. A watch that cannot be read
    // reports no change.
    bool takeChanges();

private:
    UniqueFd m_fd;
};

}  // namespace vesk::platform
