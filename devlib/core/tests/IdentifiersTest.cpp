#include "devlib/core/Identifiers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk
