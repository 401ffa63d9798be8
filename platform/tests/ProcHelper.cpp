// Helper program for the process tests.
//
//   ProcHelper [--report FILE] [--exit-after MS] [--ignore-term] [--] ARGS...
//
// Writes FILE (atomically, through FILE.tmp) with one line per fact:
//   exe=<program file>  arg=<argv[i]> for every i  fd=<n> for every open descriptor
// then lives MS milliseconds (at most 30 s, so a lost helper goes away) or until it gets
// SIGUSR1 and, when it ends by itself, writes FILE.ended.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

std::string exePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok)
        return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

namespace {

volatile std::sig_atomic_t endRequested = 0;

void requestEnd(int) {
    endRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before anything else opens a descriptor of its own.
    const std::vector<int> fds = openDescriptors();

    std::string report;
    long lifeMs = 30000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a == "--report" && i + 1 < argc) {
            report = argv[++i];
        } else if (a == "--exit-after" && i + 1 < argc) {
            lifeMs = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        }
    }
    if (lifeMs < 0 || lifeMs > 30000)
        lifeMs = 30000;

    if (!report.empty()) {
        std::string text = "exe=" + exePath() + "\n";
        for (int i = 0; i < argc; ++i)
            text += std::string("arg=") + argv[i] + "\n";
        for (int fd : fds)
            text += "fd=" + std::to_string(fd) + "\n";
        if (!writeFileAtomically(report, text))
            return 2;
    }

    ::signal(SIGUSR1, requestEnd);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifeMs);
    while (!endRequested && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    if (!report.empty() && !writeFileAtomically(report + ".ended", "ended\n"))
        return 3;
    return 0;
}
