// The result type of fallible platform calls: what a failure carries, and that the value of
// a failed call cannot be read.
#include "platform/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace vesk::platform {
namespace {

Result<std::string> found() {
    return std::string("COM1");
}

// A failure converts to a Result of whatever value type the function returns, so a plain return is
// enough.
Result<std::string> refused() {
    return Failure{FailureKind::Busy, EBUSY, "the port is held"};
}

TEST(Result, SuccessCarriesTheValueAndNoFailure) {
    const Result<std::string> r = found();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.kind(), FailureKind::None);
    EXPECT_EQ(r.errorNumber(), 0);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.value(), "COM1");
    EXPECT_EQ(*r, "COM1");
    EXPECT_EQ(r->size(), 4u);
    EXPECT_EQ(r.valueOr("none"), "COM1");
    // Reads the value from a temporary result, not from a named one.
    EXPECT_EQ(found().value(), "COM1");
    // Asking a success for its failure is a programming error and throws, just as reading the
    // value of a failure does.
    EXPECT_THROW((void)r.failure(), std::logic_error);
    // A default Result<> is a success, so a loop can start with one and run until a call fails.
    EXPECT_TRUE(Result<>());
}

TEST(Result, FailureCarriesKindErrnoAndText) {
    const Result<std::string> r = refused();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.kind(), FailureKind::Busy);
    EXPECT_EQ(r.errorNumber(), EBUSY);
    EXPECT_EQ(r.text(), "the port is held");
    EXPECT_EQ(r.valueOr("none"), "none");
    // Passed on unchanged into a result of another type.
    const Result<> passed = r.failure();
    EXPECT_EQ(passed.kind(), FailureKind::Busy);
    EXPECT_EQ(passed.errorNumber(), EBUSY);
    EXPECT_EQ(passed.text(), "the port is held");

    const Result<> system = systemFailure("open", ENOENT);
    EXPECT_EQ(system.kind(), FailureKind::System);
    EXPECT_EQ(system.errorNumber(), ENOENT);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(system.text().rfind("open: ", 0), 0u);
    // "open: " has 6 characters, so more than 6 means that a description of the error follows.
    EXPECT_GT(system.text().size(), 6u);
}

TEST(Result, TheValueOfAFailedCallThrowsNamingTheFailure) {
    const Result<std::string> r = refused();
    // Covers each way to the value: value(), * and -> on a named result, and value() on a
    // temporary.
    const std::function<void()> reads[] = {
        [&] { (void)r.value(); },
        [&] { (void)*r; },
        [&] { (void)r->size(); },
        [] { (void)refused().value(); },
    };
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        try {
            reads[i]();
            // Reached only if the read returned normally.
            ADD_FAILURE() << "read " << i << " did not throw";
        } catch (const BadResultAccess& e) {
            EXPECT_EQ(e.kind(), FailureKind::Busy) << i;
            EXPECT_NE(std::string(e.what()).find("the port is held"), std::string::npos)
                << i << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace vesk::platform
