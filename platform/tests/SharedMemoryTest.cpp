#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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

}  // namespace

TEST(SharedMemoryName, KeepsPlainNamesByteForByte) {
    const std::string name = std::string("Pipe_Queue\xD1opyID_7");
    EXPECT_EQ(sharedMemoryName(name), "/" + name);
    const std::string longest(255, 'x');
    EXPECT_EQ(sharedMemoryName(longest), "/" + longest);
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
