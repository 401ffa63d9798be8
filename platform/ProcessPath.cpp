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

Result<std::string> processExePath(ProcessId pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    if (pid <= 0)
        return systemFailure(link, ESRCH);
    // readlink does not say when it truncated: grow the buffer until the answer fits.
    std::vector<char> buf(1024);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0)
            return systemFailure(link, errno);
        if (static_cast<size_t>(n) < buf.size())
            return withoutDeletedMark(std::string(buf.data(), static_cast<size_t>(n)));
        if (buf.size() >= (size_t{1} << 20))
            return systemFailure(link, ENAMETOOLONG);
        buf.resize(buf.size() * 2);
    }
}

ProgramFolder findProgramFolder() {
    const Result<std::string> exe = processExePath(currentProcessId());
    if (exe && !exe.value().empty())
        return {std::filesystem::path(exe.value()).parent_path(), {}};
    const int error = exe.errorNumber();
    std::string why = error == ENAMETOOLONG ? "путь к ней длиннее, чем допускает система (" +
                                                  std::to_string(PATH_MAX) + " байт)"
                                            : "системная ошибка " + std::to_string(error);
    return {{}, "Не удалось определить папку программы: " + why};
}

}  // namespace vesk::platform
