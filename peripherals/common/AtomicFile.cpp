#include "peripherals/common/AtomicFile.h"

#include <QSaveFile>

namespace vesk {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("файл записан не полностью") : why;
        return false;
    };
    QSaveFile file(path);
    // Unbuffered, so that a short write (disk full, size limit) shows here and the old
    // file is kept, instead of a cut file being renamed over it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

}  // namespace vesk
