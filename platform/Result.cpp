#include "platform/Result.h"

#include <cstring>

namespace vesk::platform {

Failure systemFailure(std::string_view step, int errorNumber) {
    return {FailureKind::System, errorNumber,
            std::string(step) + ": " + std::strerror(errorNumber)};
}

}  // namespace vesk::platform
