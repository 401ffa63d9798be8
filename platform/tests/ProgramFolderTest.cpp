// A program finds its own folder, or says that it cannot: never another folder in its place.
#include "platform/FolderAccess.h"
#include "platform/ProcessPath.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vesk::platform {
namespace {

// Expects the test program and the helper in the same folder: the helper's parent path serves as
// the right answer for both, first for this process and then for the helper run as a process of
// its own.
TEST(ProgramFolder, TheRunningProgramsFolder) {
    const ProgramFolder found = findProgramFolder();
    EXPECT_TRUE(found.problem.empty());
    EXPECT_EQ(found.folder, std::filesystem::path(VESK_PROGRAM_FOLDER_HELPER).parent_path());

    const test::ProgramRun run = test::runProgram(VESK_PROGRAM_FOLDER_HELPER, {});
    EXPECT_EQ(run.out,
              "folder=" + std::filesystem::path(VESK_PROGRAM_FOLDER_HELPER).parent_path().string() +
                  "\n");
}

// A program in a folder whose path is longer than the system hands out (PATH_MAX) is told
// so; it does not take "/proc/<pid>" or the current folder instead.
TEST(ProgramFolder, AFolderPathLongerThanTheSystemAllowsIsTold) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string part(200, 'd');
    // Each folder is made and opened relative to the descriptor of the one above, since the full
    // path soon gets too long for any call. All descriptors are kept, because the removal at the
    // end needs them too.
    std::vector<int> folders{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(folders.back(), 0);
    while (folders.size() < 25) {  // 24 x 201 characters: past 4096
        ASSERT_EQ(0, ::mkdirat(folders.back(), part.c_str(), 0700));
        folders.push_back(::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(folders.back(), 0);
    }
    {
        std::ifstream in(VESK_PROGRAM_FOLDER_HELPER, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The copy is written through the deepest descriptor for the same reason, with the execute
        // bit for its owner so that it can be started.
        const int out = ::openat(folders.back(), "helper", O_WRONLY | O_CREAT | O_TRUNC, 0700);
        ASSERT_GE(out, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(out, bytes.data(), bytes.size()));
        ::close(out);
    }
    // Started from inside, by a path that is short.
    const int deepest = folders.back();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::openat(deepest, "out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The output file becomes descriptor 1, which the helper prints to, and the deepest folder
        // becomes the current one for "./helper". Exit code 120 means this set-up failed, 121 that
        // the program did not start.
        if (out < 0 || ::fchdir(deepest) != 0 || ::dup2(out, 1) < 0)
            ::_exit(120);
        ::execl("./helper", "./helper", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // The helper returns 0 whether it finds its folder or not, so this shows just that it ran; the
    // verdict is in its output.
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::string out;
    {
        const int in = ::openat(deepest, "out", O_RDONLY);
        ASSERT_GE(in, 0);
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(in, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(in);
    }
    EXPECT_EQ(
        "problem=Не удалось определить папку программы: путь к ней длиннее, чем допускает "
        "система (4096 байт)\n",
        out);

    // The deep folders go the way they came: the usual removal cannot name them.
    ::unlinkat(deepest, "helper", 0);
    ::unlinkat(deepest, "out", 0);
    // From the innermost folder, index 24, up to index 1, since a folder must be empty to be
    // removed. Index 0 is the temporary folder itself, which is just closed here and left to
    // TempDir.
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        ::close(folders[i]);
        ::unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(folders[0]);
}

TEST(FolderAccess, WhyAFolderCannotBeUsed) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::filesystem::path file = dir.path() / "file";
    std::ofstream(file) << "x";
    struct Case {
        std::filesystem::path folder;
        std::string problem;
    };
    // A usable folder gives an empty text. A file named as the folder and a file further up the
    // path are told apart. The 5000 characters exceed the limit for a single name (255) as well as
    // the one for a path (4096).
    const Case cases[] = {
        {dir.path(), ""},
        {dir.path() / "missing", "такой папки нет"},
        {file, "это не папка, а файл"},
        {file / "below", "на пути к ней вместо папки стоит файл"},
        {dir.path() / std::string(5000, 'a'), "путь длиннее, чем допускает система"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderProblem(c.folder), c.problem) << c.folder;
}

// A folder that may not be read; root may read anything, so a child drops to "nobody".
TEST(FolderAccess, AFolderThatMayNotBeReadIsTold) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::filesystem::path closed = dir.path() / "closed";
    std::filesystem::create_directory(closed);
    // The outer folder is opened to others so that the child, as another user, can pass through it
    // and is refused at "closed".
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(closed.c_str(), 0));
    // Without search permission on "closed" nobody can tell whether "below" exists, so the answer
    // is no access and not a missing folder.
    const auto check = [&] {
        return folderProblem(closed) == "нет доступа к ней или к одной из папок над ней" &&
               folderProblem(closed / "below") == "нет доступа к ней или к одной из папок над ней";
    };
    // An ordinary user is refused by mode 0 even as the owner, so no child is needed.
    if (::getuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. The result travels in the exit status, as a failed expectation in the child would
        // not reach this process.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vesk::platform
