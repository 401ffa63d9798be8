// A copy of an installation's logs in a folder the viewer cannot write to (another user's
// folder, a read-only medium) reads in full, and the folder is left exactly as it was. The
// reading runs in a process of its own (LogsReaderChild.cpp) that cannot write there: as
// another user when the test runs as root (root ignores the modes), and in a read-only mount.
#include "ViewerReadAll.h"

#include "devlib/logdb/PrivateCopies.h"
#include "devlib/logdb/SqliteHandles.h"
#include "diag/demo/DemoLogs.h"

#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// The start of the names of the viewer's private folders for copies of day files.
const std::string kPrivateCopyPrefix(logdb::PrivateCopyPrefix);

// Counts the folders that any process makes in a folder while the object lives.
class FoldersMade {
public:
    explicit FoldersMade(const fs::path& folder) : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (_fd >= 0 && ::inotify_add_watch(_fd, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~FoldersMade() {
        if (_fd >= 0)
            ::close(_fd);
    }
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;

    bool watching() const { return _fd >= 0; }
    // How many folders whose names begin with `prefix` were made since the last count.
    int count(const std::string& prefix) const {
        int made = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR) && event->len > 0 &&
                    std::string(event->name).starts_with(prefix))
                    ++made;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return made;
    }

private:
    int _fd;
};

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

    // A folder of the demo's copies that a reading process cannot write to.
    struct ReadOnlyCase {
        std::string what;
        fs::path folder;
        std::vector<std::string> childArgs;
    };
    // Copies made by `copy` (given a name) in every way this machine offers to keep a reading
    // process from writing there; why a way is missing is added to `notRun`.
    std::vector<ReadOnlyCase> readOnlyCopies(
        const std::function<fs::path(const std::string&)>& copy, std::string& notRun,
        const std::string& nameSuffix = {}) {
        const bool root = ::geteuid() == 0;
        std::vector<ReadOnlyCase> cases;
        // The modes of a folder copied from another user: no write bit anywhere.
        const fs::path noWrite = copy("Logs copy ?#% no write" + nameSuffix);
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
                             copy("Logs copy ?#% read-only mount" + nameSuffix),
                             {"--read-only-mount"}});
        else
            notRun += "a read-only mount needs root; ";
        return cases;
    }

    // Reads each case's folder in the reading process (with `environment`) and checks what it
    // read with `check`, and that the folder stayed as it was. The number of cases read.
    int readEach(const std::vector<ReadOnlyCase>& cases,
                 const std::function<void(const std::vector<std::string>&)>& check,
                 std::string& notRun, const vesk::test::EnvironmentChanges& environment = {}) {
        int ran = 0;
        for (const ReadOnlyCase& c : cases) {
            SCOPED_TRACE(c.what);
            const auto before = listFolder(c.folder);
            std::vector<std::string> args{c.folder.string()};
            args.insert(args.end(), c.childArgs.begin(), c.childArgs.end());
            const auto run = vesk::test::runProgram(VESK_DIAG_LOGS_READER_CHILD, args, environment);
            if (run.exitCode == kCannotRestrict) {
                notRun += c.what + ": " + run.out;
                continue;
            }
            ++ran;
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            check(linesOf(run.out));
            // No companion file of a WAL database, nor anything else, was left behind.
            EXPECT_EQ(listFolder(c.folder), before);
        }
        return ran;
    }

    // Copies of the demo made while a writer had committed messages to the newest day's first
    // module file that were still in its "-wal", without the "-shm": one set of cases per name
    // suffix (readOnlyCopies).
    std::vector<std::vector<ReadOnlyCase>> copiesWithCommittedWal(
        const std::vector<std::string>& suffixes, std::string& notRun) {
        fs::path day;
        for (const auto& entry : fs::directory_iterator(_dir.path() / "demo" / "Logs"))
            if (entry.is_directory() && (day.empty() || entry.path() > day))
                day = entry.path();
        fs::path file;
        for (const auto& entry : fs::directory_iterator(day))
            if (entry.path().extension() == ".ldb" && (file.empty() || entry.path() < file))
                file = entry.path();
        EXPECT_FALSE(file.empty());

        std::vector<fs::path> copies;
        std::vector<std::vector<ReadOnlyCase>> sets;
        {
            // A writer's connection: committed, not yet moved into the file.
            auto writer = logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE);
            EXPECT_TRUE(writer);
            if (!writer)
                return std::vector<std::vector<ReadOnlyCase>>(suffixes.size());
            EXPECT_EQ(logdb::execSqlite(writer.get(),
                                        "PRAGMA wal_autocheckpoint=0; INSERT INTO Messages SELECT "
                                        "* FROM Messages WHERE RowID IN (SELECT RowID FROM "
                                        "Messages ORDER BY RowID DESC LIMIT 25);"),
                      SQLITE_OK);
            EXPECT_GT(fs::file_size(file.string() + "-wal"), 32u);
            const auto copyWithoutShm = [&](const std::string& name) {
                const fs::path copy = copyOfDemo(name);
                for (const auto& entry : fs::recursive_directory_iterator(copy))
                    if (entry.path().string().ends_with("-shm"))
                        fs::remove(entry.path());
                copies.push_back(copy);
                return copy;
            };
            for (const std::string& suffix : suffixes)
                sets.push_back(readOnlyCopies(copyWithoutShm, notRun, suffix));
        }
        for (const fs::path& copy : copies) {
            const fs::path inCopy = copy / fs::relative(file, _dir.path() / "demo");
            EXPECT_GT(fs::file_size(inCopy.string() + "-wal"), 32u) << inCopy;
        }
        return sets;
    }

    vesk::test::TempDir _dir;
};

TEST_F(ReadOnlyLogsTest, AFolderTheViewerCannotWriteToReadsInFullAndStaysAsItWas) {
    std::string notRun;
    const std::vector<ReadOnlyCase> cases =
        readOnlyCopies([this](const std::string& name) { return copyOfDemo(name); }, notRun);

    const std::vector<std::string> expected = readOriginal();
    ASSERT_GE(expected.size(), 4u);
    ASSERT_EQ(expected.back(), "boxes: 0");

    const int ran = readEach(
        cases, [&](const std::vector<std::string>& read) { EXPECT_EQ(read, expected); }, notRun);
    if (!notRun.empty())
        std::printf("not run: %s\n", notRun.c_str());
    if (ran == 0)
        GTEST_SKIP() << "no way to make a folder read-only for a reading process here: " << notRun;
}

// A copy taken while a writer had committed messages that were still in the "-wal" of a day
// file, without the "-shm": read where nothing can be written beside it, every message shows,
// those of the "-wal" included. Where not even a private copy can be made, the file is read
// as it lies and a warning says that the newest messages may be missing.
TEST_F(ReadOnlyLogsTest, ACopyWhoseWalHoldsCommittedMessagesReadsThemToo) {
    std::string notRun;
    const auto sets = copiesWithCommittedWal({"", " no private copy"}, notRun);
    const std::vector<ReadOnlyCase>& cases = sets[0];
    const std::vector<ReadOnlyCase>& noPrivateCopy = sets[1];

    const std::vector<std::string> expected = readOriginal();
    ASSERT_GE(expected.size(), 4u);
    ASSERT_EQ(expected.back(), "boxes: 0");

    int ran = readEach(
        cases, [&](const std::vector<std::string>& read) { EXPECT_EQ(read, expected); }, notRun);
    // No private folder can be made: the file alone, and the warning once.
    const std::string warning = "Предупреждение: Не удалось прочитать журнал файла с БД логов";
    ran += readEach(noPrivateCopy,
                    [&](const std::vector<std::string>& read) {
                        EXPECT_EQ(std::count(read.begin(), read.end(), warning), 1);
                        EXPECT_NE(std::find(read.begin(), read.end(), "boxes: 1"), read.end());
                        EXPECT_NE(std::find(read.begin(), read.end(),
                                            "Последние лог-сообщения могут отсутствовать."),
                                  read.end());
                        EXPECT_NE(read, expected);
                    },
                    notRun, {{"TMPDIR", (_dir.path() / "no such folder").string()}});
    if (!notRun.empty())
        std::printf("not run: %s\n", notRun.c_str());
    if (ran == 0)
        GTEST_SKIP() << "no way to make a folder read-only for a reading process here: " << notRun;
}

// Opening a module tab reads each day file several times (times, log files, maps, rows): a file
// read through a private copy is copied once for all of them, not for every read, and the copy
// goes when the viewer ends.
TEST_F(ReadOnlyLogsTest, AFileReadThroughAPrivateCopyIsCopiedOnceForAllItsReads) {
    std::string notRun;
    const std::vector<ReadOnlyCase> cases = copiesWithCommittedWal({" copied once"}, notRun)[0];
    const std::vector<std::string> expected = readOriginal();
    ASSERT_EQ(expected.back(), "boxes: 0");
    // Where the reading process, whoever it runs as, makes its private folders.
    const fs::path tmp = _dir.path() / "tmp";
    fs::create_directory(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);

    int ran = 0;
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FoldersMade made(tmp);
        ASSERT_TRUE(made.watching());
        const int read =
            readEach({c}, [&](const std::vector<std::string>& rows) { EXPECT_EQ(rows, expected); },
                     notRun, {{"TMPDIR", tmp.string()}});
        ran += read;
        // One day file has frames in its "-wal".
        EXPECT_EQ(made.count(kPrivateCopyPrefix), read);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    if (!notRun.empty())
        std::printf("not run: %s\n", notRun.c_str());
    if (ran == 0)
        GTEST_SKIP() << "no way to make a folder read-only for a reading process here: " << notRun;
}

}  // namespace
}  // namespace vesk::diag
