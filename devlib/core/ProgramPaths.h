// Where the running program lives, and the names and version it reports.
//
// Every component finds its files relative to the program's directory, never the
// current directory. The path helpers accept "\" as well as "/" separators, so the
// same rules hold for paths that come from a Windows installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Full file name of the program a process runs, normalised; empty when the process
// cannot be inspected.
std::string getProcessPath(std::int32_t processId);

// Removes each "folder\.." (or "folder/..") step at the place the walk reaches it.
// A path without ".." is returned unchanged.
std::string normalizePath(const std::string& path);

std::string getExePath();
// Program directory including its last separator ("" when there is none).
std::string getExeDir();
// Program file name without folder and extension.
std::string getExeName();
// The program directory joined with a relative path (separators converted to the
// program path's own; one leading separator dropped).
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
