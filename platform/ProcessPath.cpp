#include "platform/ProcessPath.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include <string_view>
#include <vector>

namespace vesk::platform {

namespace {

// The kernel marks a program file that was replaced or removed while running
// with " (deleted)"; it is still that program.
std::string withoutDeletedMark(std::string path) {
    constexpr std::string_view mark = " (deleted)";
    if (path.size() > mark.size() && path.ends_with(mark))
        path.resize(path.size() - mark.size());
    return path;
}

}  // namespace

ProcessId currentProcessId() {
    return static_cast<ProcessId>(::getpid());
}

std::string processExePath(ProcessId pid, int* error) {
    if (error)
        *error = 0;
    if (pid <= 0) {
        if (error)
            *error = ESRCH;
        return {};
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not say when it truncated: grow the buffer until the answer fits.
    std::vector<char> buf(1024);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) {
            if (error)
                *error = errno;
            return {};
        }
        if (static_cast<size_t>(n) < buf.size())
            return withoutDeletedMark(std::string(buf.data(), static_cast<size_t>(n)));
        if (buf.size() >= (size_t{1} << 20)) {
            if (error)
                *error = ENAMETOOLONG;
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

ProgramFolder findProgramFolder() {
    int error = 0;
    const std::string exe = processExePath(currentProcessId(), &error);
    if (!exe.empty())
        return {std::filesystem::path(exe).parent_path(), {}};
    std::string why = error == ENAMETOOLONG ? "путь к ней длиннее, чем допускает система (" +
                                                  std::to_string(PATH_MAX) + " байт)"
                                            : "системная ошибка " + std::to_string(error);
    return {{}, "Не удалось определить папку программы: " + why};
}

}  // namespace vesk::platform
