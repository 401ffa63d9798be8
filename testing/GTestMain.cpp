/*
 * Applies the test defaults before GoogleTest reads its arguments and runs the tests.
 */
#include "TestDefaults.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vesk::test::applyTestDefaults();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
