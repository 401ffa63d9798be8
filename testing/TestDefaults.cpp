#include "TestDefaults.h"

#include <cstdlib>
#include <ctime>

namespace vesk::test {

void applyTestDefaults() {
    ::setenv("TZ", "Europe/Moscow", 0);
    ::tzset();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

}  // namespace vesk::test

// Sanitizer settings built into the program rather than taken from the environment.
extern "C" {

const char* __asan_default_options() {
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1";
}

const char* __lsan_default_options() {
    return "print_suppressions=0";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Allocations that system libraries keep for the life of the process: the headless
// platform's screen (made when the QApplication starts, never freed), fonts and the
// desktop bus. Qt's own libraries are not named, so a leak of ours that passes through a
// signal or an event is still reported.
const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen\n"
           "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libX11\n";
}
}
