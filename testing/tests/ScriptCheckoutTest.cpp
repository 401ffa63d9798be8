// The scripts find the build folders of their own checkout wherever they are started from,
// and a build that one of them starts runs JOBS jobs. Each runs from a copy of scripts/ in a
// checkout of its own, started in another folder; the programs it would start are stand-ins
// that say they ran, and "cmake" is one that notes how it was called.
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

void writeProgram(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScriptCheckout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_checkout.ok());
        ASSERT_TRUE(_elsewhere.ok());
        fs::create_directories(_checkout.path() / "scripts");
        for (const char* script : {"run-diag", "run-vesktest", "run-bench", "run-fuzz"})
            fs::copy_file(fs::path(VESK_SOURCE_DIR) / "scripts" / script,
                          _checkout.path() / "scripts" / script);
    }

    ProgramRun run(const std::string& script, const std::vector<std::string>& args,
                   EnvironmentChanges changes = {}) {
        std::vector<std::string> all{(_checkout.path() / "scripts" / script).string()};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram("/bin/bash", all, changes, _elsewhere.path());
    }

    // Nothing was made in the folder the script was started from.
    void expectNothingMadeElsewhere() const {
        EXPECT_TRUE(fs::is_empty(_elsewhere.path())) << "the script wrote into the current folder";
    }

    TempDir _checkout;
    TempDir _elsewhere;
};

TEST_F(ScriptCheckout, RunDiagFindsTheViewerOfItsCheckout) {
    const fs::path diag = _checkout.path() / "build" / "release" / "diag";
    writeProgram(diag / "VeskDiag", "echo \"viewer ran in $(pwd)\"");
    fs::create_directories(diag / "Logs");
    const ProgramRun r = run("run-diag", {});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("viewer ran")) << r.out << r.err;
    expectNothingMadeElsewhere();
}

TEST_F(ScriptCheckout, RunVesktestBuildsInItsCheckoutWithJobsJobs) {
    const fs::path calls = _checkout.path() / "cmake-calls.txt";
    const fs::path stubs = _checkout.path() / "stubs";
    writeProgram(stubs / "cmake", "echo \"$*\" >> '" + calls.string() + "'");
    const fs::path build = _checkout.path() / "build" / "release";
    writeProgram(build / "testtool" / "app" / "VeskTest", "echo \"VeskTest $*\"");
    const std::string path = stubs.string() + ":" + std::getenv("PATH");
    for (const auto& [jobs, expected] :
         {std::pair<std::optional<std::string>, std::string>{std::string("3"), "-j 3"},
          {std::nullopt, "-j "}}) {
        SCOPED_TRACE(jobs.value_or("JOBS unset"));
        fs::remove(calls);
        const ProgramRun r = run("run-vesktest", {"small"}, {{"PATH", path}, {"JOBS", jobs}});
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        const std::string called = readFile(calls);
        EXPECT_NE(std::string::npos,
                  called.find("-S " + _checkout.path().string() + " -B " + build.string() + " "))
            << called;
        EXPECT_NE(std::string::npos, called.find("--build " + build.string() + " " + expected))
            << called;
        EXPECT_NE(std::string::npos,
                  r.out.find("VeskTest --root " + (build / "vesktest-demo" / "small").string()))
            << r.out << r.err;
        expectNothingMadeElsewhere();
    }
}

TEST_F(ScriptCheckout, RunBenchFindsTheBenchmarksOfItsCheckout) {
    writeProgram(_checkout.path() / "build" / "release" / "bench" / "stand_in",
                 "echo 'stand-in benchmark ran'");
    const ProgramRun r = run("run-bench", {});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("== stand_in")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("stand-in benchmark ran")) << r.out;
    expectNothingMadeElsewhere();
}

TEST_F(ScriptCheckout, RunFuzzFindsTheTargetsOfItsCheckout) {
    const fs::path fuzz = _checkout.path() / "build" / "fuzz" / "fuzz";
    fs::create_directories(fuzz);
    std::ofstream(fuzz / "targets.txt") << "stand_in\n";
    writeProgram(fuzz / "stand_in", "echo 'stat::number_of_executed_units: 5'");
    const ProgramRun r = run("run-fuzz", {}, {{"FUZZ_SECONDS", "1"}});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("stand_in: 5 runs in 1s, no finding"))
        << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(_checkout.path() / "fuzz" / "corpus" / "stand_in"));
    expectNothingMadeElsewhere();
}

}  // namespace
}  // namespace vesk::test
