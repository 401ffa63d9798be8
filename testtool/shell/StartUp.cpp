#include "testtool/shell/StartUp.h"

#include "platform/FolderAccess.h"

namespace vesk::testtool {

bool refuseSecondCopy(Reporter& reporter, platform::InstanceLock& lock,
                      const std::filesystem::path& lockFolder) {
    switch (lock.acquire("VESKTest", lockFolder)) {
        case platform::InstanceLock::Result::Acquired:
            return true;
        case platform::InstanceLock::Result::HeldElsewhere:
            reporter.show({"Предупреждение", "Копия программы уже запущена", MessageIcon::Warning,
                           MessageButtons::Ok, true});
            return false;
        case platform::InstanceLock::Result::Failed:
            break;
    }
    reporter.show({"Ошибка",
                   "Не удалось проверить, не запущена ли копия программы\n" + lock.error(),
                   MessageIcon::Critical, MessageButtons::Ok, true});
    return false;
}

bool refuseUnusableFolders(Reporter& reporter, const platform::ProgramFolder& program,
                           const std::filesystem::path& root) {
    std::string text;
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
