/*
 * Stubs that share one NotSupported failure, with code 0 because no system call is made;
 * registerDriver() ignores its arguments.
 */
#include "platform/SystemControl.h"

namespace vesk::platform {

namespace {

Failure notSupported() {
    return {FailureKind::NotSupported, 0, "Не поддерживается в этой системе"};
}

}  // namespace

Result<std::uint8_t> querySerialDriverVersion() {
    return notSupported();
}

Result<> registerDriver(const std::vector<std::string>& /*arguments*/) {
    return notSupported();
}

Result<> enableShutdownPrivilege() {
    return notSupported();
}

Result<> restartComputer() {
    return notSupported();
}

}  // namespace vesk::platform
