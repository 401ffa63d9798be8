// The scripts find the build folders of their own checkout wherever they are started from,
// and a build that one of them starts runs JOBS jobs. Each runs from a copy of scripts/ in a
// checkout of its own, started in another folder; the programs it would start are stand-ins
// that say they ran, and "cmake" is one that notes how it was called.
#include "testing/ChildProcess.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the file is complete before it gets
// its execute bit and before a script starts it; a file still open for writing cannot be executed.
// Existing content is replaced.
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

    // The script is passed to bash by its absolute path, since the current folder is _elsewhere
    // and a relative one would not be found there.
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
    // "$*" puts the arguments of one call on one line, and appending keeps the configure call and
    // the build call side by side in the file.
    writeProgram(stubs / "cmake", "echo \"$*\" >> '" + calls.string() + "'");
    const fs::path build = _checkout.path() / "build" / "release";
    writeProgram(build / "testtool" / "app" / "VeskTest", "echo \"VeskTest $*\"");
    const std::string path = stubs.string() + ":" + std::getenv("PATH");
    // With JOBS=3 the build call must contain "-j 3". With JOBS unset only "-j " is looked for,
    // because the number is then the script's own choice.
    for (const auto& [jobs, expected] :
         {std::pair<std::optional<std::string>, std::string>{std::string("3"), "-j 3"},
          {std::nullopt, "-j "}}) {
        SCOPED_TRACE(jobs.value_or("JOBS unset"));
        fs::remove(calls);
        const ProgramRun r = run("run-vesktest", {"small"}, {{"PATH", path}, {"JOBS", jobs}});
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        const std::string called = readFile(calls);
        // The space at the end of the search text makes the build folder match as a whole
        // argument, not as the start of a longer path.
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

// The full demo's script sent a signal while VeskTest runs: it ends VeskTest and the board
// simulator, and then itself by that signal. Each stand-in notes its pid and waits.
TEST_F(ScriptCheckout, RunVesktestEndsWhatItStartedOnASignal) {
    const fs::path stubs = _checkout.path() / "stubs";
    writeProgram(stubs / "cmake", "exit 0");
    const fs::path build = _checkout.path() / "build" / "release";
    const fs::path pids = _checkout.path() / "pids";
    fs::create_directories(pids);
    // The pid is written to "sim.new" and then renamed, so the test never reads a half-written
    // number. The loop takes the word after --ports as the file to fill. exec keeps the pid, so
    // the noted process is the sleeping one itself and not a shell with a child.
    writeProgram(build / "drivers" / "board-sim" / "vesk-board-sim",
                 "echo $$ > '" + (pids / "sim").string() +
                     ".new'\n"
                     "mv '" +
                     (pids / "sim").string() + ".new' '" + (pids / "sim").string() +
                     "'\n"
                     "while [ $# -gt 0 ]; do [ \"$1\" = --ports ] && ports=$2; shift; done\n"
                     "echo 'di /dev/null' > \"$ports\"\n"
                     "exec sleep 300");
    writeProgram(build / "testtool" / "shell" / "vesktest-demo-config", "exit 0");
    writeProgram(build / "testtool" / "app" / "VeskTest", "echo $$ > '" + (pids / "app").string() +
                                                              ".new'\n"
                                                              "mv '" +
                                                              (pids / "app").string() + ".new' '" +
                                                              (pids / "app").string() +
                                                              "'\n"
                                                              "exec sleep 300");
    // The script's environment, made before the fork: PATH finds the cmake stand-in first.
    std::vector<std::string> variables{"PATH=" + stubs.string() + ":" + std::getenv("PATH")};
    // The old PATH is left out so that the list holds one PATH entry, the one made above. The
    // comparison includes the "=", so a variable such as PATHEXT is still copied.
    for (char** v = environ; *v != nullptr; ++v)
        if (std::string_view(*v).substr(0, 5) != "PATH=")
            variables.emplace_back(*v);
    // These pointers lead into the strings of `variables`, which must not grow or change from here
    // on. The null pointer added last marks the end of the list for execle.
    std::vector<char*> environment;
    for (std::string& v : variables)
        environment.push_back(v.data());
    environment.push_back(nullptr);
    const std::string script = (_checkout.path() / "scripts" / "run-vesktest").string();
    const std::string elsewhere = _elsewhere.path().string();

    auto pidIn = [&](const char* name) {
        long pid = 0;
        std::ifstream(pids / name) >> pid;
        return static_cast<pid_t>(pid);
    };
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone counts as
    // gone; a refusal for lack of permission would mean it is still there.
    auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        // Pids left from the previous signal's round would end the wait below at once and name
        // processes that are already dead.
        fs::remove(pids / "sim");
        fs::remove(pids / "app");
        // The child reaches a return only when chdir (126) or execle (127) fails; otherwise bash
        // replaces it under the same pid, so the signal goes to the script itself.
        ChildProcess runner([&] {
            if (::chdir(elsewhere.c_str()) != 0)
                return 126;
            ::execle("/bin/bash", "/bin/bash", script.c_str(), "full", static_cast<char*>(nullptr),
                     environment.data());
            return 127;
        });
        ASSERT_TRUE(runner.started());
        ASSERT_TRUE(waitUntil([&] { return pidIn("sim") > 0 && pidIn("app") > 0; }, 60000))
            << "the script did not start both";
        const pid_t sim = pidIn("sim");
        const pid_t app = pidIn("app");
        ASSERT_TRUE(runner.signal(signal));
        // The script has to die by the signal itself. Catching SIGTERM (15) and exiting with the
        // customary 143 (128 + 15) would not be enough.
        EXPECT_EQ(-1, runner.wait());
        EXPECT_EQ(signal, runner.endedBySignal());
        // Polled because the two processes may disappear a little later than the script, and an
        // ended process still exists until its parent has collected it.
        EXPECT_TRUE(waitUntil([&] { return gone(sim) && gone(app); }, 10000))
            << "left running: " << (gone(sim) ? "" : "the board simulator ")
            << (gone(app) ? "" : "VeskTest");
        for (const pid_t left : {sim, app})
            if (!gone(left))
                ::kill(left, SIGKILL);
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
    // The printed count is what the summary must repeat: 5 units here and FUZZ_SECONDS=1 give
    // "stand_in: 5 runs in 1s".
    writeProgram(fuzz / "stand_in", "echo 'stat::number_of_executed_units: 5'");
    const ProgramRun r = run("run-fuzz", {}, {{"FUZZ_SECONDS", "1"}});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("stand_in: 5 runs in 1s, no finding"))
        << r.out << r.err;
    // The corpus folder belongs in the checkout, although the script was started from another
    // folder.
    EXPECT_TRUE(fs::is_directory(_checkout.path() / "fuzz" / "corpus" / "stand_in"));
    expectNothingMadeElsewhere();
}

}  // namespace
}  // namespace vesk::test
