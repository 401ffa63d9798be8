/*
 * Handles what comes before the GUI: parses the command line, answers help or a refusal, then
 * checks that a display can be opened. Each early end prints its text and sets exitStatus; when
 * exitStatus stays empty, the caller goes on with the parsed commandLine.
 */
#include "platform/ProgramStart.h"

#include "platform/DisplayCheck.h"

#include <algorithm>
#include <cstdio>

namespace vesk::platform {

ProgramStart startWindowedProgram(int argc, char** argv, const std::string& program,
                                  const std::string& description,
                                  std::span<const CommandOption> options) {
    // Skips argv[0]; the min keeps the range empty when argc is 0.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    ProgramStart start;
    start.commandLine = parseCommandLine(arguments, program, description, options);
    switch (start.commandLine.outcome) {
        case CommandLine::Outcome::Help:
            std::fputs(start.commandLine.text.c_str(), stdout);
            start.exitStatus = kExitHelp;
            return start;
        case CommandLine::Outcome::Refused:
            std::fputs(start.commandLine.text.c_str(), stderr);
            start.exitStatus = kExitRefused;
            return start;
        case CommandLine::Outcome::Run:
            break;
    }
    // Checked only after parsing, so the help text and refusals also work on a machine without a
    // display.
    const auto problem = displayProblem(DisplaySettings::fromEnvironment(arguments));
    if (!problem)
        return start;
    // An empty display name is left out, so the message has no empty quotes.
    const std::string display =
        problem->display.empty() ? std::string() : " «" + problem->display + "»";
    const std::string text =
        program + ": не удаётся открыть экран" + display + ": " + problem->reason + ".\n" +
        program +
        " — оконная программа. Запустите её на рабочем столе или через «ssh -X»; на машине "
        "без экрана — на виртуальном X-сервере (xvfb-run) или как VNC-сервер "
        "(QT_QPA_PLATFORM=vnc). Готовые команды — в README, раздел о VeskDiag.\n";
    std::fputs(text.c_str(), stderr);
    start.exitStatus = kExitNoDisplay;
    return start;
}

}  // namespace vesk::platform
