// The first step of every windowed program of the installation, taken before its GUI
// starts: the command line is read (CommandLine.h), "--help" is answered and a wrong
// argument refused, and a display that cannot be opened is told with what to do instead
// (DisplayCheck.h) rather than left to the toolkit, which would abort.
#pragma once

#include "platform/CommandLine.h"

#include <optional>
#include <span>
#include <string>

namespace vesk::platform {

// Exit statuses of a program that ends before its GUI starts.
inline constexpr int kExitHelp = 0;       // the help text was printed
inline constexpr int kExitRefused = 2;    // an argument was refused
inline constexpr int kExitNoDisplay = 3;  // no display could be opened

struct ProgramStart {
    CommandLine commandLine;
    std::optional<int> exitStatus;  // set when the program is to end now with this status
};

// Prints the help text to standard output, a refusal or the display guidance to standard
// error. `program` names the program in these texts.
ProgramStart startWindowedProgram(int argc, char** argv, const std::string& program,
                                  const std::string& description,
                                  std::span<const CommandOption> options);

}  // namespace vesk::platform
