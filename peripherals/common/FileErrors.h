// Why a file could not be read or written, told to the user in Russian.
//
// The system's own texts (strerror, Qt's file errors) are English; the tools show these
// instead (see also SystemErrorText.h).
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk {

struct FileBytes {
    enum class Status {
        Read,     // `bytes` holds the whole file
        Missing,  // there is no such file
        Failed,   // it is there but could not be read whole; `error` says why
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString error;
};

// Reads a whole file of at most maxSize bytes. A folder in place of the file, a file
// without read permission, a larger file and a read error are Failed, with the reason.
FileBytes readFileBytes(const QString& path, qint64 maxSize);

// Why `path` could not be replaced, once writing it failed with the system error `error`
// (0 when unknown): a missing folder, a folder in place of the file, a folder without
// write permission, a read-only file, or else the error's text.
QString fileWriteProblem(const QString& path, int error);

}  // namespace vesk
