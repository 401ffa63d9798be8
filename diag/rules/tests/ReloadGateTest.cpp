/*
 * A reload asked for while another runs must wait for it, and CReloadGate keeps one pending level
 * for that. The first case asks from inside the running callback, the second throws out of it.
 */
#include "diag/rules/ReloadGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace vesk::diag {
namespace {

TEST(ReloadGate, ARequestDuringAReloadRunsAfterItNotInside) {
    CReloadGate gate;
    std::vector<int> runs;
    int depth = 0;
    int deepest = 0;
    std::function<void(int)> run = [&](int level) {
        // A nested call would raise depth to 2 before the outer one ends, so deepest tells waiting
        // from recursion.
        deepest = std::max(deepest, ++depth);
        runs.push_back(level);
        if (runs.size() == 1) {
            // Asked for three times while the first runs: the strongest is kept, once.
            gate.request(1, run);
            gate.request(3, run);
            gate.request(2, run);
            EXPECT_EQ(gate.pending(), 3);
        }
        --depth;
    };
    gate.request(2, run);
    EXPECT_EQ(runs, std::vector<int>({2, 3}));
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(gate.running());
    EXPECT_EQ(gate.pending(), 0);
}

TEST(ReloadGate, AFailedReloadLeavesTheGateOpen) {
    CReloadGate gate;
    EXPECT_THROW(gate.request(1,
                              [&](int) {
                                  // This request is waiting when the exception leaves. It is
                                  // dropped with the failed run, so pending() is 0 afterwards.
                                  gate.request(2, [](int) {});
                                  throw std::runtime_error("read failed");
                              }),
                 std::runtime_error);
    EXPECT_FALSE(gate.running());
    EXPECT_EQ(gate.pending(), 0);
    int runs = 0;
    gate.request(1, [&](int) { ++runs; });
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vesk::diag
