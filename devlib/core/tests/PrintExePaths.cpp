// Writes what the path helpers say about this program into the file named by its argument,
// one per line: program path, directory, name, and a Windows-form name joined to the directory.
#include "devlib/core/ProgramPaths.h"

#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::ofstream out(argv[1]);
    out << vesk::getExePath() << '\n'
        << vesk::getExeDir() << '\n'
        << vesk::getExeName() << '\n'
        << vesk::makePathInExeDir(R"(Logs\logs.cfg)") << '\n';
    return out ? 0 : 1;
}
