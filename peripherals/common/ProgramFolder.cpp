/*
 * Chooses the folder a tool works in and finds out why it cannot be used.
 */
#include "peripherals/common/ProgramFolder.h"

#include "peripherals/common/FileErrors.h"
#include "platform/ProcessPath.h"

namespace vesk {

QString programFolder(QString* problem) {
    const platform::ProgramFolder found = platform::findProgramFolder();
    if (problem)
        *problem = QString::fromStdString(found.problem);
    return QString::fromStdString(found.folder.string());
}

InstallationRoot findInstallationRoot(const QString& rootOption) {
    InstallationRoot root;
    root.folder = rootOption.isEmpty() ? programFolder(&root.problem) : rootOption;
    // If the program's folder was not found, its reason is kept and the folder check is skipped.
    if (root.problem.isEmpty())
        root.problem = installationFolderProblem(root.folder);
    return root;
}

}  // namespace vesk
