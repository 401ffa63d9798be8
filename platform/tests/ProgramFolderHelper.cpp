// Helper program for the program-folder tests: prints "folder=<folder>" or
// "problem=<why>" as the running program finds its own folder.
#include "platform/ProcessPath.h"

#include <cstdio>

int main() {
    const vesk::platform::ProgramFolder found = vesk::platform::findProgramFolder();
    if (found.problem.empty())
        std::printf("folder=%s\n", found.folder.c_str());
    else
        std::printf("problem=%s\n", found.problem.c_str());
    return 0;
}
