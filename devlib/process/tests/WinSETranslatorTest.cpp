/*
 * Checks that a code leads to the same text through text() and what(), and that the throwing
 * function delivers code and address in an ordinary C++ exception.
 */
#include "devlib/process/WinSETranslator.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(WinSETranslator, TextFollowsTheCode) {
    // 0xC0000095 lies one above the divide code and still gives "Unknown": codes match exactly,
    // not by range.
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0xC0000005, "Access Violation"},
        {0xC000001D, "Illegal CPU instruction"},
        {0xC0000025, "Cannot continue after previous exception"},
        {0xC0000094, "Devide by zero(int)"},
        {0xC00000FD, "Stack overflow"},
        {0xC0000095, "Unknown"},
        {0, "Unknown"},
    };
    for (const auto& c : cases) {
        const CWinSETranslator e(c.code);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.code(), c.code);
    }
}

TEST(WinSETranslator, ThrownAndCaughtAsAnOrdinaryException) {
    try {
        translateStructuredException(kExceptionAccessViolation, 0x1234);
        FAIL() << "nothing thrown";
    } catch (const CWinSETranslator& e) {
        // The copy must carry text and address by itself.
        const CWinSETranslator copy = e;
        EXPECT_EQ(copy.text(), "Access Violation");
        EXPECT_EQ(copy.address(), 0x1234u);
    }
    // 7 has no text of its own but is thrown all the same, and a handler for the base class
    // catches it.
    EXPECT_THROW(translateStructuredException(7), std::exception);
}

}  // namespace
}  // namespace vesk
