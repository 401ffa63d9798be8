// Reads a program folder's logs as the viewer does, in a process of its own that cannot write
// there, and prints what it read (ViewerReadAll.h), started by the read-only folder tests.
//   vesk_diag_logs_reader_child <program folder> [--as-user UID] [--read-only-mount]
// --as-user: a process started as root takes the user and group id UID (no supplementary
// groups) before it reads, so the folder's modes hold for it.
// --read-only-mount: in a mount namespace of its own, the program folder is bound onto itself
// read-only before it reads.
// Exit status: 0 read (what it read is printed), 77 the folder could not be made read-only
// for it (why is printed), 2 a wrong command line.
#include "ViewerReadAll.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int CannotRestrict = 77;

int cannot(const char* what) {
    std::printf("cannot %s: %s\n", what, std::strerror(errno));
    return CannotRestrict;
}

int dropToUser(const char* id) {
    const auto uid = static_cast<uid_t>(std::strtoul(id, nullptr, 10));
    if (::setgroups(0, nullptr) != 0)
        return cannot("drop the supplementary groups");
    if (::setgid(uid) != 0)
        return cannot("take the group id");
    if (::setuid(uid) != 0)
        return cannot("take the user id");
    // A change of user makes the process undumpable; the leak checker at exit reads
    // /proc/self and stops the process's threads, which needs it dumpable.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
}

int mountReadOnly(const char* folder) {
    if (::unshare(CLONE_NEWNS) != 0)
        return cannot("make a mount namespace");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return cannot("make the mounts private");
    if (::mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return cannot("bind the folder");
    if (::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return cannot("make the folder read-only");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* folder = argv[1];
    // Before anything starts a thread: a mount namespace is for a single thread only.
    for (int i = 2; i < argc; ++i) {
        int rc = 0;
        if (std::strcmp(argv[i], "--read-only-mount") == 0)
            rc = mountReadOnly(folder);
        else if (std::strcmp(argv[i], "--as-user") == 0 && i + 1 < argc)
            rc = dropToUser(argv[++i]);
        else
            return 2;
        if (rc != 0)
            return rc;
    }

    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    vesk::diag::CRecordingReporter boxes;
    vesk::diag::CViewerContext context;
    context.programDir = QString::fromLocal8Bit(folder);
    context.reporter = &boxes;
    context.requestExit = [](int) {};
    context.maxDaysToShow = [] { return 31; };
    for (const QString& line : vesk::diag::test::readWholeFolder(context, boxes))
        std::printf("%s\n", line.toUtf8().constData());
    return 0;
}
