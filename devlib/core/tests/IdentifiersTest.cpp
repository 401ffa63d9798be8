#include "devlib/core/Identifiers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(Identifiers, StringHashValues) {
    struct Case {
        const char* text;
        int kind;
        std::int32_t hash;
    };
    const std::vector<Case> cases = {
        {"abc", 0, -1325323604},
        {"abc", 1, -1478417329},
        {"abc", 2, 397824173},
        {"a", 0, 97},
        {"", 0, 0},
        {"", 1, 0},
        {"", 2, 0},
        {"abc", 7, -1325323604},
        {"abc", -1, -1325323604},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, stringHash(c.text, c.kind)) << c.text << " kind " << c.kind;
    EXPECT_EQ(stringHash("abc", 0), stringHash(std::string("abc"), 0));
    // Bytes of code page 1251 count as unsigned.
    EXPECT_EQ(0xC0 + 0, stringHash("\xC0", 0));
    EXPECT_EQ(0, stringHash(nullptr, 0));
}

TEST(Identifiers, UniqueIdsLieInTheirRange) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t id = generateUniqueId();
        EXPECT_GE(id, 1000000000u);
        seen.insert(id);
    }
    EXPECT_GT(seen.size(), 990u);
}

TEST(Identifiers, RandomNumberInRange) {
    EXPECT_EQ(0u, randomNumberInRange(5, 5));
    EXPECT_EQ(0u, randomNumberInRange(7, 3));
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t n = randomNumberInRange(10, 12);
        EXPECT_GE(n, 10u);
        EXPECT_LE(n, 12u);
    }
    const std::uint32_t any = randomNumberInRange(0, 0xFFFFFFFFu);
    (void)any;  // the full range must not divide by zero
}

// Processes started together must not draw the same client id.
TEST(Identifiers, ProcessesStartedTogetherDrawDifferentIds) {
    constexpr int kProcesses = 8;
    std::vector<FILE*> pipes;
    for (int i = 0; i < kProcesses; ++i) {
        FILE* p = popen(PRINT_UNIQUE_ID_PATH, "r");
        ASSERT_NE(nullptr, p);
        pipes.push_back(p);
    }
    std::set<unsigned> ids;
    for (FILE* p : pipes) {
        unsigned id = 0;
        EXPECT_EQ(1, std::fscanf(p, "%u", &id));
        EXPECT_EQ(0, pclose(p));
        ids.insert(id);
    }
    EXPECT_EQ(static_cast<std::size_t>(kProcesses), ids.size());
}

// Children forked from one process and released at once draw in the same
// millisecond, from the state of a parent that has already drawn: only the
// process id tells them apart.
TEST(Identifiers, ForkedProcessesDrawingTogetherGetDifferentIds) {
    constexpr int kChildren = 8;
    generateUniqueId();  // the parent's generator is seeded and has drawn
    int go[2];
    int results[2];
    ASSERT_EQ(0, ::pipe(go));
    ASSERT_EQ(0, ::pipe(results));
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c = 0;
            // Blocks until the parent closes its end; then all draw together.
            const ssize_t ignored = ::read(go[0], &c, 1);
            (void)ignored;
            const std::uint32_t id = generateUniqueId();
            const ssize_t written = ::write(results[1], &id, sizeof id);
            ::_exit(written == sizeof id ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(go[1]);

    std::set<std::uint32_t> ids;
    std::uint32_t id = 0;
    while (::read(results[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id))
        ids.insert(id);
    ::close(results[0]);
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(static_cast<std::size_t>(kChildren), ids.size());
    EXPECT_EQ(0u, ids.count(generateUniqueId()));
}

}  // namespace
}  // namespace vesk
