#include "platform/ProcessFence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vesk::platform {
namespace {

// Dekker's pattern: two threads released together, each storing and then loading what the other
// stored. Without fences both loads miss the other's store in some trials (most of them on an
// 8-core machine here: the stores wait in the processors' buffers). A light fence on one side
// and a heavy one on the other must never let both miss.
TEST(ProcessFence, ALightAndAHeavyFenceNeverLetBothSidesMissTheOther) {
    constexpr int Trials = 20000;
    std::atomic<int> x{0}, y{0}, seenByLight{0}, seenByHeavy{0};
    std::atomic<int> go{0}, done{0};
    // Spun for a while, so that both sides start together; then the processor is given up, for
    // a loaded machine.
    const auto waitFor = [](const std::atomic<int>& value, int wanted) {
        for (int spins = 0; value.load(std::memory_order_acquire) != wanted; ++spins) {
            if (spins > 100000)
                std::this_thread::yield();
        }
    };
    const auto side = [&](std::atomic<int>& mine, std::atomic<int>& other, std::atomic<int>& seen,
                          const std::function<void()>& fence) {
        for (int trial = 1; trial <= Trials; ++trial) {
            waitFor(go, trial);
            mine.store(trial, std::memory_order_relaxed);
            fence();
            seen.store(other.load(std::memory_order_relaxed), std::memory_order_relaxed);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    };
    std::thread light([&] { side(x, y, seenByLight, [] { lightFence(); }); });
    std::thread heavy([&] { side(y, x, seenByHeavy, [] { heavyFence(); }); });
    int bothMissed = 0;
    for (int trial = 1; trial <= Trials; ++trial) {
        go.store(trial, std::memory_order_release);
        waitFor(done, 2 * trial);
        if (seenByLight.load() != trial && seenByHeavy.load() != trial)
            ++bothMissed;
    }
    light.join();
    heavy.join();
    EXPECT_EQ(bothMissed, 0) << (heavyFenceAvailable() ? "process-wide barrier" : "full fences");
}

}  // namespace
}  // namespace vesk::platform
