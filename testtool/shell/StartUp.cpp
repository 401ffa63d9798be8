/*
 * Two start-up checks that report their own failure through the reporter and answer with a bool.
 * Despite their names, true means the start may go on and false that it was refused.
 */
#include "testtool/shell/StartUp.h"

#include "platform/FolderAccess.h"

namespace vesk::testtool {

bool refuseSecondCopy(Reporter& reporter, platform::InstanceLock& lock,
                      const std::filesystem::path& lockFolder) {
    const platform::Result<> taken = lock.acquire("VESKTest", lockFolder);
    if (taken)
        return true;
    // Both kinds of failure refuse the start, so a lock that could not be checked counts like one
    // that is taken; the kind selects the message alone.
    if (taken.kind() == platform::FailureKind::Busy)
        reporter.show({"Предупреждение", "Копия программы уже запущена", MessageIcon::Warning,
                       MessageButtons::Ok, true});
    else
        reporter.show({"Ошибка",
                       "Не удалось проверить, не запущена ли копия программы\n" + taken.text(),
                       MessageIcon::Critical, MessageButtons::Ok, true});
    return false;
}

bool refuseUnusableFolders(Reporter& reporter, const platform::ProgramFolder& program,
                           const std::filesystem::path& root) {
    std::string text;
    // A problem with the program's folder is reported first, and the root is then not examined.
    if (!program.problem.empty()) {
        text = program.problem;
    } else if (const std::string why = platform::folderProblem(root); !why.empty()) {
        text = "Папка установки \"" + root.string() + "\" недоступна: " + why + ".";
    } else {
        return true;
    }
    reporter.show({"Ошибка", text + "\nПрограмма завершается.", MessageIcon::Critical,
                   MessageButtons::Ok, true});
    return false;
}

}  // namespace vesk::testtool
