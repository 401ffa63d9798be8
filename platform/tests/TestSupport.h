#pragma once

// Small tools for tests that run real processes: copies of a helper program and
// bounded waits for what a helper writes.

#include <stdlib.h>
#include <unistd.h>

#include "platform/Process.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// Kills a started helper at the end of a test, whatever the test did with it, and waits
// for its end, so that it writes nothing into the test's folder once that is removed.
struct Reaper {
    explicit Reaper(platform::ProcessId p) : pid(p) {}
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper() {
        if (pid <= 0)
            return;
        const platform::ProcessHandle h = platform::ProcessHandle::open(pid);
        if (h.kill())
            h.wait(5000);
    }
    platform::ProcessId pid;
};

// Copies a program (keeping it executable) and returns the copy's path.
inline std::filesystem::path copyProgram(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to;
}

// What the helper program wrote about itself.
struct HelperReport {
    std::string exe;
    std::vector<std::string> args;  // argv[0] included
    std::vector<int> fds;

    // The arguments after "--".
    std::vector<std::string> trailingArgs() const {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--")
                return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
        }
        return {};
    }
};

// Waits for the helper's report file and reads it. The default wait is only a bound for a
// failure: a helper built with the sanitizers starts slowly on a loaded machine.
inline std::optional<HelperReport> readHelperReport(const std::filesystem::path& file,
                                                    int timeoutMs = 60000) {
    if (!waitUntil([&] { return std::filesystem::exists(file); }, timeoutMs))
        return std::nullopt;
    std::ifstream in(file);
    HelperReport r;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("exe=", 0) == 0)
            r.exe = line.substr(4);
        else if (line.rfind("arg=", 0) == 0)
            r.args.push_back(line.substr(4));
        else if (line.rfind("fd=", 0) == 0)
            r.fds.push_back(std::stoi(line.substr(3)));
    }
    return r;
}

}  // namespace vesk::test
