#pragma once

// The exception that worker threads of the library report hardware faults with.
//
// There are no structured exceptions here, and a signal handler must not throw,
// so no thread installs a translator; the class and its texts stay for code that
// catches it and for the codes that other programs of the installation log.

#include <cstdint>
#include <exception>
#include <string>

namespace vesk {

// Exception codes of the original platform that have a text of their own.
enum : std::uint32_t {
    kExceptionAccessViolation = 0xC0000005,
    kExceptionIllegalInstruction = 0xC000001D,
    kExceptionNoncontinuable = 0xC0000025,
    kExceptionIntDivideByZero = 0xC0000094,
    kExceptionStackOverflow = 0xC00000FD,
};

class CWinSETranslator : public std::exception {
public:
    explicit CWinSETranslator(std::uint32_t code, std::uint64_t address = 0);

    std::uint32_t code() const { return _code; }
    std::uint64_t address() const { return _address; }
    const std::string& text() const { return _text; }
    const char* what() const noexcept override { return _text.c_str(); }

    // "Access Violation", ..., "Unknown" for a code without a text of its own.
    static const char* textOf(std::uint32_t code);

private:
    std::uint32_t _code;
    std::uint64_t _address;
    std::string _text;
};

// Throws CWinSETranslator for the code. Never call it from a signal handler.
[[noreturn]] void translateStructuredException(std::uint32_t code, std::uint64_t address = 0);

}  // namespace vesk
