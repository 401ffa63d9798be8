// Data pipes between real processes: writers and readers in forked children.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "testing/TempDir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::TempDir;
using test::uniquePipeName;
using Clock = std::chrono::steady_clock;

// Runs body in a child process and ends it with body's result as exit status, without
// running anything the parent set up (destructors, atexit handlers).
pid_t spawn(const std::function<int()>& body) {
    // The child works on its own copy of the parent's memory, so whatever a body writes to a
    // captured local stays unseen by the parent. Results come back as the exit status, through a
    // Pipe2 or in a file.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// The child's exit status, or -1 when it did not end in time (it is then killed).
int waitFor(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status and also gives -1, so -1 does not only mean
        // a timeout. The test that kills its child with SIGKILL expects just that value.
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// One-byte signals between parent and children. It must be built before the fork so that both
// sides inherit the descriptors. Both ends stay open in each process, so receive() waits for a
// byte instead of seeing an end of file.
struct Pipe2 {
    int fd[2] = {-1, -1};
    // When pipe() fails, both descriptors stay -1: send() then gives false, receive() gives 0, and
    // the destructor closes nothing.
    Pipe2() { (void)!::pipe(fd); }
    ~Pipe2() {
        for (int f : fd) {
            if (f >= 0)
                ::close(f);
        }
    }
    bool send(char c) { return ::write(fd[1], &c, 1) == 1; }
    // Gives 0 when nothing could be read, so 0 must not be used as a signal; the tests send
    // letters.
    char receive() {
        char c = 0;
        return ::read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

// The reader children write the first 8 bytes of an item to their files as a (writer, sequence)
// pair. These two fields must therefore stay in front and in this order, as readTaken() expects.
struct Item {
    std::uint32_t writer;
    std::uint32_t sequence;
    std::uint8_t payload[56];
};
// Marks a stop item, in `writer` in the first test and in `sequence` in the copies test. It lies
// far above any real writer number or sequence used here.
constexpr std::uint32_t Sentinel = 0xFFFFFFFF;

// Makes each payload depend on its item, so that a record mixed from two items shows. Writer 2,
// sequence 40, byte 3 gives 62 + 280 + 3 = 345, stored as 89; the next sequence has 96 in that
// place.
std::uint8_t payloadByte(std::uint32_t writer, std::uint32_t sequence, std::size_t i) {
    return static_cast<std::uint8_t>(writer * 31 + sequence * 7 + i);
}

// What a reader child wrote: (writer, sequence) of every item it took, in its order.
using Taken = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
Taken readTaken(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Taken got;
    std::uint32_t pair[2];
    // Reads whole pairs only: a file that cannot be opened gives an empty list, and a cut-off last
    // pair is dropped.
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair))
        got.emplace_back(pair[0], pair[1]);
    return got;
}

// Sends 4 * 20000 = 80000 items through one shared pipe. Each item goes to just one of the three
// readers, so the order is checked within each reader's file and completeness over all files
// together.
TEST(DataPipeProcesses, EveryItemOfSeveralWritersArrivesOnceAndInWriterOrder) {
    constexpr std::uint32_t Writers = 4;
    constexpr std::uint32_t Readers = 3;
    constexpr std::uint32_t PerWriter = 20000;
    const std::string name = uniquePipeName("stress");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    // Created before any fork, so the children's open() finds it. Each child attaches by name with
    // a pipe object of its own.
    CDataPipe<Item> owner(name, 0);
    ASSERT_TRUE(owner.create(64));  // small, so that the ring wraps and fills often

    std::vector<pid_t> writers;
    for (std::uint32_t w = 0; w < Writers; ++w) {
        writers.push_back(spawn([&, w] {
            CDataPipe<Item> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            Item item{};
            item.writer = w;
            for (std::uint32_t s = 0; s < PerWriter; ++s) {
                item.sequence = s;
                for (std::size_t i = 0; i < sizeof item.payload; ++i)
                    item.payload[i] = payloadByte(w, s, i);
                // A refused push normally means a full ring, so the writer tries again. Without
                // the isInitialized() check it would spin for good on a pipe that is gone.
                while (!pipe.push(item)) {
                    if (!pipe.isInitialized())
                        return 3;
                    std::this_thread::yield();
                }
            }
            return 0;
        }));
    }
    std::vector<pid_t> readers;
    for (std::uint32_t r = 0; r < Readers; ++r) {
        const std::filesystem::path file = dir.path() / ("reader" + std::to_string(r));
        readers.push_back(spawn([&, file] {
            CDataPipe<Item> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            std::ofstream out(file, std::ios::binary);
            Item item{};
            for (;;) {
                // An empty pipe is no end here, since the writers may just be slower; only a stop
                // item ends a reader.
                if (!pipe.pop(item)) {
                    std::this_thread::yield();
                    continue;
                }
                // Must come before the payload check: a stop item's payload is all zero, while
                // payloadByte() would want 225 in its first byte, and the reader would report a
                // torn record.
                if (item.writer == Sentinel)
                    break;
                for (std::size_t i = 0; i < sizeof item.payload; ++i) {
                    if (item.payload[i] != payloadByte(item.writer, item.sequence, i))
                        return 4;  // a torn record
                }
                out.write(reinterpret_cast<const char*>(&item), 8);
            }
            // Returning from the body runs the destructor of `out`, which writes the buffered rest
            // to the file. The _exit() that follows in spawn() would not flush it.
            return out.good() ? 0 : 5;
        }));
    }

    // The stop items go in only after every writer has ended, so they queue behind all real items
    // and no reader stops while items are still to come.
    for (pid_t pid : writers)
        EXPECT_EQ(waitFor(pid), 0) << "writer " << pid;
    Item stop{};
    stop.writer = Sentinel;
    // One stop item per reader is enough, because a reader leaves at its first one and cannot take
    // a second. The deadline keeps the test from hanging on a full ring if the readers have died.
    for (std::uint32_t r = 0; r < Readers; ++r) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!owner.push(stop) && Clock::now() < deadline)
            std::this_thread::yield();
    }
    for (pid_t pid : readers)
        EXPECT_EQ(waitFor(pid), 0) << "reader " << pid;

    std::vector<std::vector<int>> seen(Writers, std::vector<int>(PerWriter, 0));
    for (std::uint32_t r = 0; r < Readers; ++r) {
        // Starts at -1, in a signed 64-bit type, so that sequence 0 passes the first comparison.
        std::vector<std::int64_t> last(Writers, -1);
        for (const auto& [writer, sequence] :
             readTaken(dir.path() / ("reader" + std::to_string(r)))) {
            ASSERT_LT(writer, Writers);
            ASSERT_LT(sequence, PerWriter);
            // Only rising, not gapless: the sequences between two items of one reader may have
            // gone to the other readers.
            ASSERT_GT(static_cast<std::int64_t>(sequence), last[writer])
                << "reader " << r << " got writer " << writer << " out of order";
            last[writer] = sequence;
            ++seen[writer][sequence];
        }
    }
    for (std::uint32_t w = 0; w < Writers; ++w) {
        for (std::uint32_t s = 0; s < PerWriter; ++s)
            ASSERT_EQ(seen[w][s], 1) << "writer " << w << " item " << s;
    }
    EXPECT_TRUE(owner.isEmpty(0));
}

// Readers' copies across processes: each reader creates its own copy, every writer attaches
// to the main copy and to each reader's copy, and every reader gets every item once, in each
// writer's order.
TEST(DataPipeProcesses, EveryReaderCopyGetsEveryItemOfEveryWriterInWriterOrder) {
    constexpr std::uint32_t Writers = 3;
    constexpr std::uint32_t Readers = 3;
    // Counting each writer's stop item, every copy receives 3 * 5001 = 15003 items, which fits
    // into the capacity below even if nobody reads meanwhile.
    constexpr std::uint32_t PerWriter = 5000;
    // Room for everything: a push refused by a full copy would be retried, and the readers'
    // copies would then get the item twice.
    constexpr std::uint32_t Capacity = 16384;
    const std::string name = uniquePipeName("fanout");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());

    Pipe2 readersUp;
    std::vector<pid_t> readers;
    for (std::uint32_t r = 0; r < Readers; ++r) {
        const std::filesystem::path file = dir.path() / ("reader" + std::to_string(r));
        readers.push_back(spawn([&, r, file] {
            // Number 0 is the main copy, so the readers take 1 to 3.
            CDataPipe<Item> pipe(name, r + 1);
            const bool created = pipe.create(Capacity);
            // Sent on failure too, as the parent waits for one byte from each reader before it
            // goes on.
            readersUp.send(created ? 'y' : 'n');
            if (!created)
                return 2;
            std::ofstream out(file, std::ios::binary);
            Item item{};
            // Every copy gets the stop item of every writer, so a reader is done only after three
            // of them. Leaving at the first would lose what slower writers still send.
            for (std::uint32_t stops = 0; stops < Writers;) {
                if (!pipe.pop(item)) {
                    std::this_thread::yield();
                    continue;
                }
                if (item.sequence == Sentinel) {
                    ++stops;
                    continue;
                }
                out.write(reinterpret_cast<const char*>(&item), 8);
            }
            pipe.close();  // the child ends without destructors
            return out.good() ? 0 : 5;
        }));
    }
    for (std::uint32_t r = 0; r < Readers; ++r)
        ASSERT_EQ(readersUp.receive(), 'y');

    CDataPipe<Item> owner(name, 0);
    ASSERT_TRUE(owner.create(Capacity));

    // Every writer adds its readers' copies before any writer pushes: a copy added later
    // would start with the main copy's backlog, which the earlier writers already gave it.
    Pipe2 writersUp;
    Pipe2 go;
    std::vector<pid_t> writers;
    for (std::uint32_t w = 0; w < Writers; ++w) {
        writers.push_back(spawn([&, w] {
            CDataPipe<Item> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            for (std::uint32_t r = 0; r < Readers; ++r) {
                // Another writer may be setting up a copy of the same main copy meanwhile.
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (!pipe.addQueueCopy(r + 1)) {
                    if (Clock::now() > deadline)
                        return 3;
                    std::this_thread::yield();
                }
            }
            writersUp.send('a');
            if (go.receive() != 'g')
                return 4;
            Item item{};
            item.writer = w;
            // Runs one round more than there are items: round 5000 sends the stop item, which
            // keeps the writer's number and carries the mark in `sequence`.
            for (std::uint32_t s = 0; s <= PerWriter; ++s) {
                item.sequence = s < PerWriter ? s : Sentinel;
                if (!pipe.push(item))
                    return 5;
            }
            return 0;
        }));
    }
    for (std::uint32_t w = 0; w < Writers; ++w)
        ASSERT_EQ(writersUp.receive(), 'a');
    // One byte per writer. Which writer reads which byte does not matter, as all bytes are alike
    // and each writer takes one.
    for (std::uint32_t w = 0; w < Writers; ++w)
        go.send('g');
    for (pid_t pid : writers)
        EXPECT_EQ(waitFor(pid), 0) << "writer " << pid;
    for (pid_t pid : readers)
        EXPECT_EQ(waitFor(pid), 0) << "reader " << pid;

    // Stricter than the first test: each reader has a full copy, so every writer's sequences must
    // run 0, 1, 2 and so on without a gap or repeat. A failed ASSERT leaves only this lambda, so
    // the other copies are still checked.
    const auto check = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& got) {
        std::vector<std::uint32_t> next(Writers, 0);
        for (const auto& [writer, sequence] : got) {
            ASSERT_LT(writer, Writers);
            ASSERT_EQ(sequence, next[writer]) << "writer " << writer;
            ++next[writer];
        }
        for (std::uint32_t w = 0; w < Writers; ++w)
            EXPECT_EQ(next[w], PerWriter) << "writer " << w;
    };
    for (std::uint32_t r = 0; r < Readers; ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        check(readTaken(dir.path() / ("reader" + std::to_string(r))));
    }
    SCOPED_TRACE("main copy");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> main;
    Item item{};
    // All writers have ended by now, so the first failed pop means that the main copy is drained.
    while (owner.pop(item)) {
        if (item.sequence != Sentinel)
            main.emplace_back(item.writer, item.sequence);
    }
    check(main);
}

// A reader's copy added by a second writer process after the first one pushed: the backlog
// is the first writer's items, which the copy already has.
TEST(DataPipeProcesses, ALaterWriterAddingTheSameReaderCopyGivesNoItemTwice) {
    constexpr std::uint32_t PerWriter = 10;
    const std::string name = uniquePipeName("late");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path file = dir.path() / "reader";

    Pipe2 readerUp;
    Pipe2 readerGo;
    const pid_t reader = spawn([&] {
        CDataPipe<Item> pipe(name, 1);
        const bool created = pipe.create(64);
        readerUp.send(created ? 'y' : 'n');
        if (!created || readerGo.receive() != 'g')
            return 2;
        std::ofstream out(file, std::ios::binary);
        Item item{};
        // Stopping at the first empty pop is right only because 'g' is sent after both writers
        // have ended; nothing can arrive later.
        while (pipe.pop(item))
            out.write(reinterpret_cast<const char*>(&item), 8);
        pipe.close();
        return out.good() ? 0 : 3;
    });
    ASSERT_EQ(readerUp.receive(), 'y');

    // Nobody pops from this main copy, so it still holds the ten items of writer 0 when writer 1
    // adds the reader's copy.
    CDataPipe<Item> owner(name, 0);
    ASSERT_TRUE(owner.create(64));
    const auto writer = [&](std::uint32_t w) {
        return spawn([&, w] {
            CDataPipe<Item> pipe(name, 0);
            if (!pipe.open(1000) || !pipe.addQueueCopy(1))
                return 2;
            Item item{};
            item.writer = w;
            for (std::uint32_t s = 0; s < PerWriter; ++s) {
                item.sequence = s;
                if (!pipe.push(item))
                    return 3;
            }
            return 0;
        });
    };
    // The writers run strictly one after the other. This makes writer 0's items the backlog for
    // writer 1, and fixes the expected order: (0,0) to (0,9), then (1,0) to (1,9).
    EXPECT_EQ(waitFor(writer(0)), 0);
    EXPECT_EQ(waitFor(writer(1)), 0);
    readerGo.send('g');
    EXPECT_EQ(waitFor(reader), 0);

    const Taken got = readTaken(file);
    Taken expected;
    for (std::uint32_t w = 0; w < 2; ++w)
        for (std::uint32_t s = 0; s < PerWriter; ++s)
            expected.emplace_back(w, s);
    EXPECT_EQ(got, expected);
}

TEST(DataPipeProcesses, CopyOfAnOwnerKilledWithSigkillCannotBeOpened) {
    const std::string name = uniquePipeName("killed");
    Pipe2 ready;
    const pid_t child = spawn([&] {
        CDataPipe<StLogMessage> pipe(name, 5);
        ready.send(pipe.create(8) ? 'y' : 'n');
        // Keeps the owner alive until the signal, so its copy is never closed in an orderly way.
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(ready.receive(), 'y');

    // The counter-check: while the owner lives, the same open succeeds, so the later refusal comes
    // from its death.
    CDataPipe<StLogMessage> before(name, 5);
    EXPECT_TRUE(before.open(0));
    before.close();

    ::kill(child, SIGKILL);
    EXPECT_EQ(waitFor(child), -1);

    CDataPipe<StLogMessage> after(name, 5);
    EXPECT_FALSE(after.open(5));
    EXPECT_FALSE(after.push(StLogMessage{}));

    // A new owner takes the name over.
    CDataPipe<StLogMessage> successor(name, 5);
    EXPECT_TRUE(successor.create(8));
    // The object whose open failed before can be used again once a live owner has the name.
    EXPECT_TRUE(after.open(0));
    (void)platform::SharedMemory::remove(queueCopyMappingName(name, 5));
}

TEST(DataPipeProcesses, PushOfAnAttachedProcessFailsOnceTheOwnerRemovedTheCopy) {
    const std::string name = uniquePipeName("removed");
    Pipe2 up;    // child -> parent
    Pipe2 down;  // parent -> child
    // Forked before the parent creates the pipe, so the child inherits no part of it and has to
    // attach by name.
    const pid_t child = spawn([&] {
        CDataPipe<StLogMessage> pipe(name, 0);
        if (!pipe.open(10000))  // waits for the parent to create it
            return 2;
        StLogMessage message;
        message.props.type = LogMesWarning;
        up.send(pipe.push(message) ? 'a' : 'x');
        if (down.receive() != 'g')
            return 3;
        const bool pushed = pipe.push(message);
        // Asked after the failed push: 'f' needs all three at once, the push refused, the pipe
        // reported full and no longer initialized. Anything else gives 'p'.
        up.send(!pushed && pipe.isFull(0) && !pipe.isInitialized() ? 'f' : 'p');
        return 0;
    });
    ASSERT_GT(child, 0);

    CDataPipe<StLogMessage> owner(name, 0);
    ASSERT_TRUE(owner.create(8));
    EXPECT_EQ(up.receive(), 'a');
    StLogMessage out;
    ASSERT_TRUE(owner.pop(out));
    EXPECT_EQ(out.props.type, LogMesWarning);

    // The close must come before the 'g', or the child's second push could still find the copy in
    // place.
    owner.close();
    down.send('g');
    EXPECT_EQ(up.receive(), 'f');
    EXPECT_EQ(waitFor(child), 0);
}

TEST(DataPipeProcesses, PipesStillPublishedAtExitAreDestroyedCleanly) {
    const std::string name = uniquePipeName("atexit");
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void, which spawn() cannot take.
    const pid_t child = spawn([&]() -> int {
        for (const char* suffix : {"a", "b", "c", "d"}) {
            auto pipe = std::make_shared<CDataPipe<StLogMessage>>(name + suffix, 0);
            if (!pipe->create(4, 0, 0, true) || !pipe->push(StLogMessage{}))
                std::exit(2);
        }
        // A plain return would end in spawn()'s _exit() and skip the static destructors this test
        // is about. A crash in them ends the child by a signal, which waitFor() reports as -1.
        std::exit(0);  // static destructors run: the registry goes with the pipes in it
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitFor(child), 0);
}

}  // namespace
}  // namespace vesk
