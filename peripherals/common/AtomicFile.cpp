/*
 * Joins Qt callers to the platform's atomic write: a read-only target is refused first, otherwise
 * the bytes go to the platform, and both kinds of failure end in one error number from which the
 * message is made.
 */
#include "peripherals/common/AtomicFile.h"

#include "peripherals/common/FileErrors.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string_view>

namespace vesk {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // A rename would replace a read-only file; the user protected it, so it stays.
    const QFileInfo existing(path);
    int systemError = 0;
    if (existing.isFile() && !existing.isWritable()) {
        // No system call has failed here, so the number is supplied for the message.
        systemError = EACCES;
    } else {
        const platform::Result<> written = platform::writeFileAtomically(
            QFile::encodeName(path).toStdString(),
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (written)
            return true;
        systemError = written.errorNumber();
    }
    if (error)
        *error = fileWriteProblem(path, systemError);
    return false;
}

}  // namespace vesk
