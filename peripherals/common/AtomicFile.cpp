#include "peripherals/common/AtomicFile.h"

#include "peripherals/common/FileErrors.h"

#include <QSaveFile>

#include <cerrno>

namespace vesk {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // The system's error is taken right after the call that failed; the text the user
    // sees names the cause in Russian.
    auto fail = [error, &path](int systemError) {
        if (error)
            *error = fileWriteProblem(path, systemError);
        return false;
    };
    QSaveFile file(path);
    // Unbuffered, so that a short write (disk full, size limit) shows here and the old
    // file is kept, instead of a cut file being renamed over it.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(errno);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const int systemError = errno;
        file.cancelWriting();
        return fail(systemError);
    }
    errno = 0;
    if (!file.commit())
        return fail(errno);
    return true;
}

}  // namespace vesk
