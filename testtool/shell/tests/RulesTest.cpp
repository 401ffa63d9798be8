#include "testtool/shell/ViewRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

TEST(FormHeight, FollowsTheDIBoardsAndTheInputs) {
    int base = DesignClientHeight;
    EXPECT_EQ(formHeight(0, 4, base), 762);
}

}  // namespace
}  // namespace vesk::testtool
