#include "testtool/shell/StartUp.h"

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
                   MessageIcon::Error, MessageButtons::Ok, true});
    return false;
}

}  // namespace vesk::testtool
