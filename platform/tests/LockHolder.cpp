// Helper program for the instance lock tests.
//
//   LockHolder NAME FOLDER REPORT
//
// Takes the lock NAME in FOLDER, writes "acquired", "held-elsewhere" or "failed" to REPORT
// (through REPORT.tmp, so the file appears whole) and then lives until it is killed (30 s at
// most, so a lost helper goes away).
#include "platform/InstanceLock.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    vesk::platform::InstanceLock lock;
    const vesk::platform::Result<> result = lock.acquire(argv[1], argv[2]);
    const char* text = result                                               ? "acquired"
                       : result.kind() == vesk::platform::FailureKind::Busy ? "held-elsewhere"
                                                                            : "failed";
    const std::string report = argv[3];
    {
        std::ofstream out(report + ".tmp");
        out << text << '\n';
    }
    std::filesystem::rename(report + ".tmp", report);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}
