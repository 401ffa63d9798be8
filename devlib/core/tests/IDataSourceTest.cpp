// What the item-source interface answers on its own.
#include "devlib/core/IDataSource.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The interface's own answers for a source that only knows how to pop.
struct PopOnly : IDataSource<int> {
    bool pop(int&, void*, std::uint32_t*) override { return false; }
};

TEST(DataSource, DefaultsOfASourceThatOnlyPops) {
    PopOnly source;
    int item = 3;
    void* data = &item;
    EXPECT_TRUE(source.isEmpty());
    EXPECT_FALSE(source.isFull());
    EXPECT_TRUE(source.isInitialized());
    EXPECT_FALSE(source.front(item));
    EXPECT_EQ(source.frontData(), nullptr);
    EXPECT_FALSE(source.frontWithData(&data, item));
    EXPECT_EQ(data, &item);
    EXPECT_EQ(source.maxDataSize, 0u);
}

}  // namespace
}  // namespace vesk
