// Replacing a file that other programs of the installation read: platform's atomic
// replacement, with the reason of a failure told in Russian.
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk {

// Writes `bytes` to a temporary file in the same folder, flushes it and renames it
// over `path`. A file that is there but may not be written is refused, as the
// installation's Windows programs find it. On failure the previous file stays as it was,
// `error` (when given) says why, and the result is false.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace vesk
