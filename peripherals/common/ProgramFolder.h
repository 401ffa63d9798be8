// Where a tool finds the installation's files: the folder of its own program file.
#pragma once

#include <QString>

namespace vesk {

// The running program's folder, never the current directory.
QString programFolder();

}  // namespace vesk
