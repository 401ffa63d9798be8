// Where a tool finds the installation's files: the folder of its own program file.
#pragma once

#include <QString>

namespace vesk {

// The running program's folder, never the current directory nor any other stand-in. Empty,
// with the reason in `problem` (Russian), when it cannot be found.
QString programFolder(QString* problem = nullptr);

// The folder a tool works in: the one given with "--root", else the program's folder.
struct InstallationRoot {
    QString folder;
    QString problem;  // why the tool cannot work there (a sentence); empty when it can
};
InstallationRoot findInstallationRoot(const QString& rootOption);  // empty: not given

}  // namespace vesk
