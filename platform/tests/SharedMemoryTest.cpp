#include "platform/SharedMemory.h"

#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using vesk::platform::FailureKind;
using vesk::platform::Result;
using vesk::platform::SharedMemory;
using vesk::platform::sharedMemoryName;

namespace {

// Unique per process and per call, so that tests may run in parallel.
std::string uniqueName(const char* tag) {
    static int counter = 0;
    return "vesk_shm_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
           tag;
}

// Removes the name at the end of a test, whatever happened in it.
struct NameGuard {
    std::string name;
    ~NameGuard() { (void)SharedMemory::remove(name); }
};

struct stat statOf(const std::string& name) {
    struct stat st {};
    const int fd = ::shm_open(sharedMemoryName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        ::fstat(fd, &st);
        ::close(fd);
    }
    return st;
}

bool isNamed(const std::string& name) {
    const int fd = ::shm_open(sharedMemoryName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// How many pages of [data, data + size) this process has mapped now (the present bit of
// /proc/self/pagemap); -1 when the map cannot be read.
long presentPages(const void* data, std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) / page;
    const std::size_t count = (size + page - 1) / page;
    std::vector<std::uint64_t> entries(count);
    const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
    const bool read = ::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                              static_cast<off_t>(first * sizeof(std::uint64_t))) == bytes;
    ::close(fd);
    if (!read)
        return -1;
    return std::count_if(entries.begin(), entries.end(),
                         [](std::uint64_t e) { return (e >> 63) != 0; });
}

#ifdef MADV_POPULATE_WRITE
// Whether the running kernel maps pages ahead (Linux 5.14 and later).
bool populatingWorksHere() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    const bool works = ::madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    ::munmap(probe, page);
    return works;
}
#endif

}  // namespace

TEST(SharedMemoryName, KeepsPlainNamesByteForByte) {
    const std::string name = "_tmp_vesk 1_VeskLogServerRespPipe-17.a(b)";
    EXPECT_EQ(sharedMemoryName(name), "/" + name);
    const std::string longest(255, 'x');
    EXPECT_EQ(sharedMemoryName(longest), "/" + longest);
}

// A listing of the objects (ls /dev/shm, a terminal, a UTF-8 log) shows every name as it is:
// bytes that are not printable ASCII, and the escape and hash marks, come out as %XX.
TEST(SharedMemoryName, EscapesEveryByteThatIsNotPrintableAscii) {
    struct Case {
        std::string name;
        std::string mapped;
    };
    const Case cases[] = {
        {std::string("Pipe_Queue\xD1opyID_7"), "/Pipe_Queue%D1opyID_7"},
        {"a/b", "/a%2Fb"},
        {"100%~", "/100%25%7E"},
        {std::string("\0\t\x7F\x80\xFF", 5), "/%00%09%7F%80%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapped);
        EXPECT_EQ(sharedMemoryName(c.name), c.mapped);
    }
}

// Every byte value, at every place of a name and at every length around the cut: the name is
// printable, fits a file name, is the same each time and differs from its neighbours'.
TEST(SharedMemoryName, MappedNamesArePrintableDeterministicAndApart) {
    std::vector<std::string> names;
    for (int b = 0; b < 256; ++b)
        names.push_back("Pipe" + std::string(1, static_cast<char>(b)) + "_Queue");
    for (const std::size_t length : {84u, 85u, 86u, 199u, 200u, 201u, 254u, 255u, 256u, 600u})
        for (const char filler : {'x', '\xD1', '%'})
            names.push_back(std::string(length, filler));
    // Names that differ only in their last byte, past the kept start of a hashed name.
    names.push_back(std::string(300, '\xD1') + "1");
    names.push_back(std::string(300, '\xD1') + "2");
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string mapped = sharedMemoryName(name);
        ASSERT_GE(mapped.size(), 2u);
        EXPECT_EQ(mapped[0], '/');
        EXPECT_LE(mapped.size() - 1, 255u);
        for (std::size_t i = 1; i < mapped.size(); ++i)
            ASSERT_TRUE(mapped[i] >= 0x20 && mapped[i] < 0x7F && mapped[i] != '/')
                << "byte " << i << " of the name of " << name.size() << " bytes";
        EXPECT_EQ(mapped, sharedMemoryName(name));
        EXPECT_TRUE(seen.insert(mapped).second) << mapped;
    }
}

TEST(SharedMemoryName, MapsUnusableNamesDeterministically) {
    struct Case {
        std::string name;
    };
    const Case cases[] = {
        {"C:/Program Files/Vesk/_ReqPipe"}, {std::string(256, 'y')}, {""}, {"."}, {".."},
        {std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mapped = sharedMemoryName(c.name);
        ASSERT_GE(mapped.size(), 2u);
        EXPECT_EQ(mapped[0], '/');
        EXPECT_EQ(mapped.find('/', 1), std::string::npos);
        EXPECT_EQ(mapped.find('\0'), std::string::npos);
        EXPECT_LE(mapped.size() - 1, 255u);
        EXPECT_NE(mapped, "/" + c.name);
        EXPECT_EQ(mapped, sharedMemoryName(c.name));
    }
    // Names that differ only past the kept prefix, or in "/" against "_", stay apart.
    EXPECT_NE(sharedMemoryName(std::string(300, 'z') + "1"),
              sharedMemoryName(std::string(300, 'z') + "2"));
    EXPECT_NE(sharedMemoryName("a/b"), sharedMemoryName("a_b"));
}

TEST(SharedMemory, CreatedObjectIsSharedWithAnOpenerAndPrivateToTheUser) {
    NameGuard guard{uniqueName("share")};
    const mode_t old = ::umask(0);  // the mode must not depend on the caller's umask
    SharedMemory creator;
    const Result<> created = creator.create(guard.name, 10000);
    ::umask(old);
    ASSERT_TRUE(created) << created.text();
    EXPECT_TRUE(creator.isCreator());
    EXPECT_EQ(creator.size(), 10000u);
    const auto* bytes = static_cast<const unsigned char*>(creator.data());
    for (std::size_t i = 0; i < creator.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    const struct stat st = statOf(guard.name);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    std::memcpy(creator.data(), "hello", 5);
    SharedMemory opener;
    ASSERT_TRUE(opener.open(guard.name));
    EXPECT_FALSE(opener.isCreator());
    EXPECT_EQ(opener.size(), 10000u);
    EXPECT_EQ(std::memcmp(opener.data(), "hello", 5), 0);
    std::memcpy(static_cast<char*>(opener.data()) + 9999, "!", 1);
    EXPECT_EQ(static_cast<const char*>(creator.data())[9999], '!');
}

// An opener that populates its view takes no page fault at its first pass over the object:
// the pages it asks for are mapped at once, also those nobody has written yet, and none past
// them or past the view.
TEST(SharedMemory, PopulateMapsEveryPageOfTheView) {
#ifndef MADV_POPULATE_WRITE
    GTEST_SKIP() << "the system cannot map pages ahead";
#else
    NameGuard guard{uniqueName("populate")};
    constexpr std::size_t Size = 256 * 4096;
    SharedMemory creator;
    ASSERT_TRUE(creator.create(guard.name, Size));
    static_cast<char*>(creator.data())[0] = 'p';  // one page written, the others still holes
    SharedMemory opener;
    ASSERT_TRUE(opener.open(guard.name));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto pages = static_cast<long>(Size / page);
    const long before = presentPages(opener.data(), opener.size());
    if (before < 0 || !populatingWorksHere())
        GTEST_SKIP() << "this system shows no page map, or cannot map pages ahead";
    ASSERT_LT(before, pages);  // mapped at first access
    opener.populate(Size / 2);
    EXPECT_EQ(presentPages(opener.data(), opener.size()), pages / 2);  // that half, no more
    opener.populate(2 * Size);                                         // no further than the view
    EXPECT_EQ(presentPages(opener.data(), opener.size()), pages);
    EXPECT_EQ(static_cast<const char*>(opener.data())[0], 'p');
    EXPECT_EQ(static_cast<const char*>(opener.data())[Size - 1], 0);
#endif
}

TEST(SharedMemory, SecondCreateOfALiveNameFails) {
    NameGuard guard{uniqueName("twice")};
    SharedMemory first;
    ASSERT_TRUE(first.create(guard.name, 4096));
    SharedMemory second;
    EXPECT_EQ(second.create(guard.name, 4096).kind(), FailureKind::Exists);
    EXPECT_FALSE(second.isOpen());
}

TEST(SharedMemory, CreatorCloseRemovesTheNameButNotAnOpenersView) {
    NameGuard guard{uniqueName("close")};
    SharedMemory creator;
    ASSERT_TRUE(creator.create(guard.name, 4096));
    SharedMemory opener;
    ASSERT_TRUE(opener.open(guard.name));
    static_cast<char*>(creator.data())[0] = 'k';
    creator.close();

    EXPECT_EQ(static_cast<const char*>(opener.data())[0], 'k');
    SharedMemory late;
    EXPECT_EQ(late.open(guard.name).kind(), FailureKind::NotFound);
    // The name is free for a new object.
    EXPECT_TRUE(creator.create(guard.name, 8192));
    EXPECT_EQ(static_cast<const char*>(creator.data())[0], 0);
}

// A child forked without exec that closes its inherited copy must not take the name away.
TEST(SharedMemory, ForkedChildClosingItsCopyKeepsTheCreatorsName) {
    NameGuard guard{uniqueName("forked")};
    SharedMemory creator;
    ASSERT_TRUE(creator.create(guard.name, 4096));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        creator.close();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SharedMemory opener;
    EXPECT_TRUE(opener.open(guard.name));
}

TEST(SharedMemory, OpenOfMissingNameFails) {
    SharedMemory m;
    const std::string name = uniqueName("missing");
    const Result<> opened = m.open(name);
    EXPECT_EQ(opened.kind(), FailureKind::NotFound);
    EXPECT_EQ(opened.errorNumber(), ENOENT);
    EXPECT_NE(opened.text().find(sharedMemoryName(name)), std::string::npos) << opened.text();
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(SharedMemory::remove(name).kind(), FailureKind::NotFound);
}

TEST(SharedMemory, ObjectOthersMayReachIsRefused) {
    NameGuard guard{uniqueName("mode")};
    const int fd =
        ::shm_open(sharedMemoryName(guard.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    SharedMemory m;
    EXPECT_EQ(m.open(guard.name).kind(), FailureKind::Access);
    ::close(fd);
}

TEST(SharedMemory, ObjectOfACreatorKilledWithSigkillIsGoneAndReclaimed) {
    NameGuard guard{uniqueName("killed")};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SharedMemory m;
        const char ok = m.create(guard.name, 4096) ? 'y' : 'n';
        if (ok == 'y')
            static_cast<char*>(m.data())[0] = 'c';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);

    SharedMemory whileAlive;
    EXPECT_EQ(ok, 'y');
    EXPECT_TRUE(whileAlive.open(guard.name));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // The object itself is still there: the kernel kept it, as POSIX does.
    const int leftOver = ::shm_open(sharedMemoryName(guard.name).c_str(), O_RDONLY, 0);
    EXPECT_GE(leftOver, 0);
    ::close(leftOver);
    SharedMemory afterKill;
    EXPECT_EQ(afterKill.open(guard.name).kind(), FailureKind::Gone);
    // The opener that found it gone has removed it.
    EXPECT_FALSE(isNamed(guard.name));

    SharedMemory successor;
    ASSERT_TRUE(successor.create(guard.name, 4096));
    EXPECT_EQ(static_cast<const char*>(successor.data())[0], 0);
    SharedMemory opener;
    EXPECT_TRUE(opener.open(guard.name));
}

// Several processes race to create one name, with and without a stale object left under it:
// exactly one of them becomes its creator.
TEST(SharedMemory, ExactlyOneOfRacingCreatorsWins) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over a stale object" : "fresh name");
        NameGuard guard{uniqueName("race")};
        if (stale) {
            const int fd =
                ::shm_open(sharedMemoryName(guard.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 4096), 0);
            ::close(fd);  // nobody holds it: as left by a creator that was killed
        }
        constexpr int Racers = 6;
        int results[2];
        int release[2];
        ASSERT_EQ(::pipe(results), 0);
        ASSERT_EQ(::pipe(release), 0);
        pid_t racers[Racers];
        for (pid_t& pid : racers) {
            pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                SharedMemory m;
                const char won = m.create(guard.name, 4096) ? 'w' : 'l';
                (void)!::write(results[1], &won, 1);
                char done;
                (void)!::read(release[0], &done, 1);  // keep it until every racer has tried
                ::_exit(0);
            }
        }
        int winners = 0;
        for (int i = 0; i < Racers; ++i) {
            char won = 0;
            ASSERT_EQ(::read(results[0], &won, 1), 1);
            winners += won == 'w';
        }
        const char done[Racers] = {};
        (void)!::write(release[1], done, sizeof done);
        for (pid_t pid : racers)
            ::waitpid(pid, nullptr, 0);
        for (int fd : {results[0], results[1], release[0], release[1]})
            ::close(fd);
        EXPECT_EQ(winners, 1);
    }
}

TEST(SharedMemory, ZeroSizeIsRefused) {
    SharedMemory m;
    EXPECT_EQ(m.create(uniqueName("zero"), 0).kind(), FailureKind::BadSize);
}

TEST(SharedMemory, MoveKeepsOwnership) {
    NameGuard guard{uniqueName("move")};
    SharedMemory a;
    ASSERT_TRUE(a.create(guard.name, 4096));
    SharedMemory b = std::move(a);
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(b.isCreator());
    SharedMemory opener;
    EXPECT_TRUE(opener.open(guard.name));
    b.close();
    EXPECT_FALSE(opener.open(guard.name));
}

// An opener learns when the creator of what it maps has ended, and when the name was given to a
// new object: then nobody but the openers reads the old one any more.
TEST(SharedMemory, OpenerSeesItsCreatorEndAndItsNameGoToAnotherObject) {
    NameGuard guard{uniqueName("stale")};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SharedMemory m;
        const char ok = m.create(guard.name, 4096) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    SharedMemory opener;
    ASSERT_TRUE(opener.open(guard.name));
    EXPECT_FALSE(opener.creatorGone());
    EXPECT_TRUE(opener.isStillNamed());
    // Asking does not disturb anybody: the object still opens.
    SharedMemory second;
    EXPECT_TRUE(second.open(guard.name));

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(opener.creatorGone());
    EXPECT_TRUE(opener.isStillNamed());

    SharedMemory successor;
    ASSERT_TRUE(successor.create(guard.name, 4096));
    EXPECT_FALSE(opener.isStillNamed());
    EXPECT_FALSE(successor.creatorGone());  // a creator is never gone to itself
}

namespace {

using vesk::test::ByteChannel;
using vesk::test::ChildProcess;

// A process that creates `name` and keeps it until it is killed; false when it could not.
bool startCreator(std::unique_ptr<ChildProcess>& child, const std::string& name, std::size_t size) {
    ByteChannel ready;
    child = std::make_unique<ChildProcess>([&] {
        SharedMemory m;
        ready.send(m.create(name, size) ? 'y' : 'n');
        for (;;)
            ::pause();
        return 0;
    });
    return ready.receive() == 'y';
}

}  // namespace

// Objects left by creators killed with SIGKILL go, whatever their size and however their names
// were mapped; objects of live creators, of another prefix, and one whose creator has only just
// made the name (empty, not yet locked) stay.
TEST(SharedMemory, RemoveAbandonedTakesOnlyObjectsWhoseCreatorHasEnded) {
    const std::string prefix = uniqueName("sweep") + "\xD1";
    const std::string killedNames[] = {prefix + "a", prefix + "b" + std::string(300, '\xD1'),
                                       prefix + "c"};
    const std::string liveNames[] = {prefix + "live_child", prefix + "live_here"};
    const std::string otherName = uniqueName("other") + "a";
    const std::string makingName = prefix + "making";
    NameGuard guards[] = {{killedNames[0]}, {killedNames[1]}, {killedNames[2]}, {liveNames[0]},
                          {liveNames[1]},   {otherName},      {makingName}};

    for (const std::string& name : killedNames) {
        std::unique_ptr<ChildProcess> creator;
        ASSERT_TRUE(startCreator(creator, name, 1 << 20));
        ASSERT_TRUE(creator->signal(SIGKILL));
        creator->wait();
    }
    std::unique_ptr<ChildProcess> other;
    ASSERT_TRUE(startCreator(other, otherName, 4096));
    ASSERT_TRUE(other->signal(SIGKILL));
    other->wait();
    std::unique_ptr<ChildProcess> liveChild;
    ASSERT_TRUE(startCreator(liveChild, liveNames[0], 4096));
    SharedMemory liveHere;
    ASSERT_TRUE(liveHere.create(liveNames[1], 4096));
    // As a creator leaves it between making the name and taking its lock.
    const int making =
        ::shm_open(sharedMemoryName(makingName).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(making, 0);

    EXPECT_EQ(SharedMemory::removeAbandoned(prefix), 3u);
    for (const std::string& name : killedNames)
        EXPECT_FALSE(isNamed(name)) << name.size();
    for (const std::string& name : liveNames) {
        SharedMemory opener;
        EXPECT_TRUE(opener.open(name)) << name;
    }
    EXPECT_TRUE(isNamed(otherName));
    EXPECT_TRUE(isNamed(makingName));
    EXPECT_EQ(SharedMemory::removeAbandoned(prefix), 0u);
    EXPECT_EQ(SharedMemory::removeAbandoned(""), 0u);
    ::close(making);
}

// A sweep that runs all the time beside a process creating, using and closing objects under
// its prefix never takes one of them away: every create succeeds, and the name leads to the
// object until its creator closes it.
TEST(SharedMemory, RemoveAbandonedNeverTakesAnObjectBeingCreatedOrUsed) {
    const std::string prefix = uniqueName("busy");
    constexpr int Rounds = 2000;
    ByteChannel done;
    ChildProcess creator([&] {
        int failures = 0;
        for (int i = 0; i < Rounds; ++i) {
            SharedMemory m;
            const std::string name = prefix + std::to_string(i % 4);
            if (!m.create(name, 4096 * (1 + i % 3))) {
                ++failures;
                continue;
            }
            static_cast<char*>(m.data())[0] = 'x';
            failures += !m.isStillNamed();
        }
        done.send('d');
        return std::min(failures, 100);
    });
    ASSERT_TRUE(creator.started());
    std::size_t removed = 0;
    int sweeps = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (done.receive(std::chrono::milliseconds(1)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        removed += SharedMemory::removeAbandoned(prefix);
        ++sweeps;
    }
    EXPECT_EQ(creator.wait(), 0) << "creates failed or names lost";
    EXPECT_EQ(removed, 0u);
    EXPECT_GT(sweeps, 0);
    for (int i = 0; i < 4; ++i)
        (void)SharedMemory::remove(prefix + std::to_string(i));
}

namespace {

// Whether another descriptor of this process refers to the same object as `fd`: a create or
// an open that met a look holds the object open while it waits the look out.
bool openedElsewhereHere(int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0)
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string number = entry.path().filename().string();
        struct stat st {};
        if (number != std::to_string(fd) && ::stat(entry.path().c_str(), &st) == 0 &&
            st.st_dev == held.st_dev && st.st_ino == held.st_ino)
            return true;
    }
    return false;
}

// Holds a left-behind object exclusively, as somebody who found it abandoned does while removing
// it, while `use` runs in another thread; once `use` has met the look, removes it. True when the
// look ended less than the two seconds that a create or an open waits out after `use` began;
// false when this thread was kept off the processor longer than that, and the round shows
// nothing.
bool holdALookWhile(const std::string& name, const std::function<void()>& use) {
    using Clock = std::chrono::steady_clock;
    constexpr auto WaitedOut = std::chrono::milliseconds(2000);
    const std::string posixName = sharedMemoryName(name);
    const int left = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (left < 0) {
        ADD_FAILURE() << "cannot make " << posixName << ": " << std::strerror(errno);
        return true;
    }
    EXPECT_EQ(::ftruncate(left, 4096), 0);
    EXPECT_EQ(::flock(left, LOCK_EX), 0);
    std::atomic<bool> begun{false};
    std::atomic<bool> done{false};
    Clock::time_point begin;
    std::thread user([&] {
        begin = Clock::now();
        begun = true;
        use();
        done = true;
    });
    while (!begun)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A `use` that ended without meeting the look (it gave up at once) is seen below.
    while (!done && !openedElsewhereHere(left))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool met = !done;
    ::shm_unlink(posixName.c_str());
    const Clock::time_point ended = Clock::now();
    ::close(left);
    user.join();
    EXPECT_TRUE(met) << "ended before it met the look";
    return !met || ended - begin < WaitedOut;
}

// A round whose look lasted too long (a loaded machine) shows nothing and is made again.
void untilConclusive(const std::function<bool()>& round) {
    bool conclusive = false;
    for (int attempt = 0; attempt < 5 && !conclusive; ++attempt)
        conclusive = round();
    EXPECT_TRUE(conclusive) << "every look outlasted the wait";
}

}  // namespace

// Somebody who found an object abandoned holds it exclusively while it removes it; a creator of
// the same name meanwhile waits that out and then makes the name anew, instead of taking the
// held object for a live one.
TEST(SharedMemory, CreateWaitsOutALookAtAnAbandonedObject) {
    untilConclusive([] {
        NameGuard guard{uniqueName("look")};
        bool created = false;
        if (!holdALookWhile(guard.name, [&] {
                SharedMemory m;
                created = m.create(guard.name, 4096).ok();
            }))
            return false;
        EXPECT_TRUE(created);
        return true;
    });
}

// The same look seen by an opener: the object held exclusively is on its way out and is never
// mapped (a writer that mapped it would push into memory nobody reads); once the look has
// removed the name the opener finds nothing.
TEST(SharedMemory, OpenWaitsOutALookAtAnAbandonedObjectAndNeverMapsIt) {
    untilConclusive([] {
        NameGuard guard{uniqueName("openlook")};
        int kind = -1;
        if (!holdALookWhile(guard.name, [&] {
                SharedMemory m;
                const Result<> opened = m.open(guard.name);
                kind = opened ? -2 : static_cast<int>(opened.kind());
            }))
            return false;
        EXPECT_EQ(kind, static_cast<int>(FailureKind::NotFound))
            << "-2: the held object was mapped";
        return true;
    });
}
