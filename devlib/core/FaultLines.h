// Lines about the library's own faults, for whoever runs the program: one line each on the
// standard error stream, "VeskDevLib: " followed by the text. Faults below the log files (the
// logging path itself, the pool that runs the log writer) have no other place to go.
//
// A fault that can repeat without end (a peer that sends garbage, a task that throws every
// time) must not flood the stream: its first ten occurrences get a line, then one in a
// thousand, each line saying how many there were so far.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Whether the count-th occurrence of a fault (counted from 1) gets a line.
bool isFaultLineDue(std::uint64_t count);

// What was thrown, for a fault line: "an exception: " and its text, or "something that is not
// a standard exception" when what is null.
std::string thrownText(const char* what);

// Writes "VeskDevLib: " and the text as one line, in one write. Line breaks and other control
// characters in the text become blanks; a text longer than 1000 bytes is cut.
void writeFaultLine(std::string_view text);

}  // namespace vesk
