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

// Why the folder `path` cannot be used for the installation's files: it does not exist, it
// is a file, it cannot be reached or read (no permission on it or on a folder above it), or
// its path is longer than the system allows. Empty when it can be used.
QString folderProblem(const QString& path);

// Why the tools cannot work with the installation's files under `root`: the root folder is
// not usable, or its "Configs" is there but is no usable folder (a missing "Configs" is a
// fresh installation). A whole sentence naming the folder; empty when nothing is wrong.
QString installationFolderProblem(const QString& root);

}  // namespace vesk
