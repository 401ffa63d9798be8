// A copy of an installation's logs in a folder the viewer cannot write to (another user's
// folder, a read-only medium) reads in full, and the folder is left exactly as it was. The
// reading runs in a process of its own (LogsReaderChild.cpp) that cannot write there: as
// another user when the test runs as root (root ignores the modes), and in a read-only mount.
#include "ViewerReadAll.h"

#include "diag/demo/DemoLogs.h"

#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::diag {
namespace {

namespace fs = std::filesystem;

// The user the reading process becomes when the test runs as root ("nobody").
constexpr const char* kOtherUser = "65534";
constexpr int kCannotRestrict = 77;

// Every entry under a folder with its size (folders: 0).
std::map<std::string, std::uintmax_t> listFolder(const fs::path& root) {
    std::map<std::string, std::uintmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        entries[name] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return entries;
}

// Takes the write bits off a folder and everything in it, and gives the owner's back.
void setWritable(const fs::path& root, bool writable) {
    const auto apply = [&](const fs::path& p) {
        std::error_code ignored;
        if (writable)
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ignored);
        else
            fs::permissions(
                p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove, ignored);
    };
    apply(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        apply(entry.path());
}

// Whether a user with no rights of owner or group can reach into the folder.
bool othersCanReach(const fs::path& folder) {
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
            return false;
        if (p == p.parent_path())
            break;
    }
    return true;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ReadOnlyLogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        // The reading process may run as another user: it must reach the copies.
        fs::permissions(_dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        demo::DemoOptions o;
        o.logsFolder = _dir.path() / "demo" / "Logs";
        o.days = 2;
        o.lastDay = 17320;  // 2017-06-03
        o.messagesPerDay = 40;
        o.seed = 11;
        demo::DemoSummary summary;
        std::string error;
        ASSERT_TRUE(demo::writeDemoLogs(o, summary, error)) << error;
    }
    void TearDown() override {
        // Whatever happened, the folder can be removed again.
        setWritable(_dir.path(), true);
    }

    // A copy of the demo program folder, its name holding characters that mean something in
    // an SQLite URI.
    fs::path copyOfDemo(const std::string& name) {
        const fs::path copy = _dir.path() / name;
        fs::copy(_dir.path() / "demo", copy, fs::copy_options::recursive);
        return copy;
    }

    // What the viewer reads of the writable original, in this process.
    std::vector<std::string> readOriginal() {
        CRecordingReporter boxes;
        CViewerContext context;
        context.programDir = QString::fromStdString((_dir.path() / "demo").string());
        context.reporter = &boxes;
        context.requestExit = [](int) {};
        context.maxDaysToShow = [] { return 31; };
        std::vector<std::string> lines;
        for (const QString& line : test::readWholeFolder(context, boxes))
            lines.push_back(line.toStdString());
        return lines;
    }

    vesk::test::TempDir _dir;
};

TEST_F(ReadOnlyLogsTest, AFolderTheViewerCannotWriteToReadsInFullAndStaysAsItWas) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        fs::path folder;
        std::vector<std::string> childArgs;
    };
    std::vector<Case> cases;
    std::string notRun;

    // The modes of a folder copied from another user: no write bit anywhere.
    const fs::path noWrite = copyOfDemo("Logs copy ?#% no write");
    setWritable(noWrite, false);
    if (!root)
        cases.push_back({"a folder without write rights", noWrite, {}});
    else if (othersCanReach(noWrite))
        cases.push_back({"a folder without write rights, read as another user",
                         noWrite,
                         {"--as-user", kOtherUser}});
    else
        notRun += "another user cannot reach " + _dir.path().string() + "; ";
    // A read-only medium: the files keep their write bits.
    if (root)
        cases.push_back({"a read-only mount",
                         copyOfDemo("Logs copy ?#% read-only mount"),
                         {"--read-only-mount"}});
    else
        notRun += "a read-only mount needs root; ";

    const std::vector<std::string> expected = readOriginal();
    ASSERT_GE(expected.size(), 4u);
    ASSERT_EQ(expected.back(), "boxes: 0");

    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = listFolder(c.folder);
        std::vector<std::string> args{c.folder.string()};
        args.insert(args.end(), c.childArgs.begin(), c.childArgs.end());
        const auto run = vesk::test::runProgram(VESK_DIAG_LOGS_READER_CHILD, args);
        if (run.exitCode == kCannotRestrict) {
            notRun += std::string(c.what) + ": " + run.out;
            continue;
        }
        ++ran;
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(linesOf(run.out), expected) << run.err;
        // No companion file of a WAL database, nor anything else, was left behind.
        EXPECT_EQ(listFolder(c.folder), before);
    }
    if (!notRun.empty())
        std::printf("not run: %s\n", notRun.c_str());
    if (ran == 0)
        GTEST_SKIP() << "no way to make a folder read-only for a reading process here: " << notRun;
}

}  // namespace
}  // namespace vesk::diag
