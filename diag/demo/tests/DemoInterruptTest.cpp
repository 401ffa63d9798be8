// The demo writer ended half-way, as Ctrl-C under make run ends it, leaves no "Logs" folder,
// and the next start of scripts/run-diag writes a whole demo: every day folder with every
// module's file, nothing left of the ended writer.
#include "testing/ChildProcess.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Any database file under `folder`, wherever the writer keeps it while it writes.
bool holdsADatabase(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".ldb" && it->file_size(ec) > 0 && !ec)
            return true;
    }
    return false;
}

std::set<std::string> names(const fs::path& folder, bool foldersOnly = false) {
    std::set<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!foldersOnly || it->is_directory(ec))
            found.insert(it->path().filename().string());
    }
    return found;
}

class InterruptedDemo : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedDemo, LeavesNoDemoAndTheNextStartWritesAWholeOne) {
    TempDir build;
    ASSERT_TRUE(build.ok());
    const fs::path program = build.path() / "diag";
    fs::create_directories(program / "demo");
    fs::create_symlink(VESK_DIAG, program / "VeskDiag");
    fs::create_symlink(VESK_DIAG_DEMO, program / "demo" / "vesk_diag_demo");

    {
        // Far more than it can write before it is ended.
        const std::string folder = program.string();
        ChildProcess writer([&folder] {
            ::execl(VESK_DIAG_DEMO, VESK_DIAG_DEMO, folder.c_str(), "--days", "60", "--messages",
                    "2000", static_cast<char*>(nullptr));
            return 127;
        });
        ASSERT_TRUE(writer.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!holdsADatabase(program) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(holdsADatabase(program)) << "the writer wrote nothing within 90 s";
        ASSERT_TRUE(writer.signal(GetParam()));
        EXPECT_EQ(-1, writer.wait());
        EXPECT_EQ(GetParam(), writer.endedBySignal());
    }
    EXPECT_FALSE(fs::exists(program / "Logs")) << "a half-written folder in the demo's place";

    // The viewer finds no display and ends with 3; the script then says how to start it.
    const ProgramRun run = runProgram(
        "/bin/bash", {std::string(VESK_SOURCE_DIR) + "/scripts/run-diag", build.path().string()},
        {{"QT_QPA_PLATFORM", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"DISPLAY", std::string(":4321")}},
        {}, 600000);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("3 modules, 6 log files, 5 days")) << run.out;
    EXPECT_EQ(names(program), (std::set<std::string>{"Logs", "VeskDiag", "demo"}))
        << "the ended writer's folder is removed";
    const std::set<std::string> days = names(program / "Logs", true);
    EXPECT_EQ(5u, days.size());
    for (const std::string& day : days) {
        EXPECT_EQ(names(program / "Logs" / day),
                  (std::set<std::string>{"VeskCenter.ldb", "VeskArchive.ldb", "VeskNet.ldb"}))
            << day;
    }
}

INSTANTIATE_TEST_SUITE_P(CtrlCAndKill, InterruptedDemo, ::testing::Values(SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Kill");
                         });

}  // namespace
}  // namespace vesk::test
