// Libraries loaded at run time, and their symbols.
#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

// Takes one SharedLibrary object through a failed load, a lookup with nothing loaded, then a
// successful load and two lookups, so a failure must leave the object reusable.
TEST(SharedLibrary, LoadsAndFindsFunctionsOrSaysWhy) {
    SharedLibrary lib;
    const Result<> missing = lib.load("/nonexistent/libnothing.so");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.kind(), FailureKind::Loader);
    EXPECT_FALSE(missing.text().empty());
    // The failed load left nothing open, so even a common name gives NotOpen here, not Loader.
    const Result<void*> unloaded = lib.symbol("strlen");
    EXPECT_FALSE(unloaded);
    EXPECT_EQ(unloaded.kind(), FailureKind::NotOpen);
    EXPECT_EQ(unloaded.valueOr(nullptr), nullptr);

    const Result<> loaded = lib.load("libc.so.6");
    ASSERT_TRUE(loaded) << loaded.text();
    const Result<void*> found = lib.symbol("strlen");
    ASSERT_TRUE(found) << found.text();
    EXPECT_NE(found.value(), nullptr);
    // With a library open, an unknown name counts as a Loader failure instead of NotOpen.
    const Result<void*> absent = lib.symbol("no_such_function_here");
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent.kind(), FailureKind::Loader);
    EXPECT_FALSE(absent.text().empty());
}

}  // namespace
}  // namespace vesk::platform
