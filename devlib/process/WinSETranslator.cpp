/*
 * Turns a numeric fault code into a C++ exception that can be thrown and caught. The constructor
 * looks the text up once and the object keeps it as its own string, so what() needs no lookup.
 */
#include "devlib/process/WinSETranslator.h"

namespace vesk {

CWinSETranslator::CWinSETranslator(std::uint32_t code, std::uint64_t address)
    : _code(code), _address(address), _text(textOf(code)) {}

// The unit test compares these texts letter for letter, so a changed one fails it.
const char* CWinSETranslator::textOf(std::uint32_t code) {
    switch (code) {
        case kExceptionAccessViolation:
            return "Access Violation";
        case kExceptionIllegalInstruction:
            return "Illegal CPU instruction";
        case kExceptionNoncontinuable:
            return "Cannot continue after previous exception";
        case kExceptionIntDivideByZero:
            return "Devide by zero(int)";
        case kExceptionStackOverflow:
            return "Stack overflow";
        default:
            return "Unknown";
    }
}

void translateStructuredException(std::uint32_t code, std::uint64_t address) {
    throw CWinSETranslator(code, address);
}

}  // namespace vesk
