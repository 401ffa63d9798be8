// Running a piece of a test where files cannot grow, so that writing them fails for real
// (also for root, whom folder permissions do not stop).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace vesk::test {

// Runs `fn` in a forked child whose writes past `limit` bytes of a file fail (EFBIG);
// gives fn's result, or nothing when the child did not end normally.
inline std::optional<bool> runWithFileSizeLimit(rlim_t limit, const std::function<bool()>& fn) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            ::_exit(3);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

}  // namespace vesk::test
