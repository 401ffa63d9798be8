#include "platform/SystemControl.h"

namespace vesk::platform {

namespace {

SystemCallResult notSupported() {
    return {false, "Не поддерживается в этой системе"};
}

}  // namespace

SystemCallResult querySerialDriverVersion(std::uint8_t* /*answer*/) {
    return notSupported();
}

SystemCallResult registerDriver(const std::vector<std::string>& /*arguments*/) {
    return notSupported();
}

SystemCallResult enableShutdownPrivilege() {
    return notSupported();
}

SystemCallResult restartComputer() {
    return notSupported();
}

}  // namespace vesk::platform
