// Where the running program lives, and the names and version it reports.
//
// Every component finds its files relative to the program's directory, never the
// current directory. Program paths are this system's: only its own separator ("/")
// ends a folder, and "\" is an ordinary character of a name. Relative names that
// callers join to the program directory may use "\" or "/" (the original's
// "Logs\logs.cfg" still names Logs/logs.cfg).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Full file name of the program a process runs, normalised; empty when the process
// cannot be inspected.
std::string getProcessPath(std::int32_t processId);

// Removes each "folder/.." step at the place the walk reaches it. A path without
// ".." is returned unchanged.
std::string normalizePath(const std::string& path);

std::string getExePath();
// Program directory including its last separator ("" when there is none).
std::string getExeDir();
// Program file name without folder and extension.
std::string getExeName();
// The program directory joined with a relative path ("\" and "/" in it become the
// system's separator; one leading separator dropped). Without a program directory
// the relative path is returned as it is, less its leading separator.
std::string makePathInExeDir(const std::string& relativePath);

// The same rules applied to a given program path.
std::string dirOfPath(std::string_view path);
std::string baseNameOfPath(std::string_view path);
std::string joinInDirOf(std::string_view programPath, std::string_view relativePath);

// Process-wide default module name ("VeskDevLib" until replaced). Replacing it
// is not synchronised with readers.
std::string& getDefaultModuleName();
void setDefaultModuleName(const std::string& name);

// Version numbers written into log files (2 and 0 until replaced).
int& versionMajor();
int& versionMinor();
void setVersionNumbers(int major, int minor);

// "major.minor.month.day" of the library's build date; "" when the date's month
// is not recognised.
std::string getBuildVersion();
// The same for a build date in the compiler's form, e.g. "Jun  1 2026".
std::string buildVersionFromDate(std::string_view buildDate, int major, int minor);

// Default module name + " v" + build version.
std::string getModuleTitle();

}  // namespace vesk
