#include "peripherals/common/ProgramFolder.h"

#include "platform/ProcessPath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vesk {

QString programFolder() {
    const std::string exe = platform::processExePath(platform::currentProcessId());
    if (exe.empty())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QString::fromStdString(exe)).absolutePath();
}

}  // namespace vesk
