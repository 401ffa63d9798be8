#include "devlib/pool/Task.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vesk {
namespace {

TEST(Task, SmallAndLargeCallablesRunMoveAndReleaseWhatTheyOwn) {
    auto owned = std::make_shared<int>(0);
    std::array<char, 200> big{};
    big[199] = 5;
    CTask small([owned] { ++*owned; });
    CTask large([owned, big] { *owned += big[199]; });
    EXPECT_EQ(owned.use_count(), 3);
    CTask moved(std::move(large));
    EXPECT_FALSE(static_cast<bool>(large));  // NOLINT: moved-from is empty by contract
    small();
    moved();
    EXPECT_EQ(*owned, 6);
    small = std::move(moved);  // the old callable is destroyed
    EXPECT_EQ(owned.use_count(), 2);
    small = CTask();
    EXPECT_EQ(owned.use_count(), 1);
    CTask empty;
    empty();  // does nothing
    EXPECT_FALSE(static_cast<bool>(empty));
}

}  // namespace
}  // namespace vesk
