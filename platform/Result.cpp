/*
 * Builds the texts of failures and the exceptions thrown when a Result is asked for the half it
 * does not hold.
 */
#include "platform/Result.h"

#include <cstring>

namespace vesk::platform {

Failure systemFailure(std::string_view step, int errorNumber) {
    return {FailureKind::System, errorNumber,
            std::string(step) + ": " + std::strerror(errorNumber)};
}

BadResultAccess::BadResultAccess(const Failure& failure)
    : std::logic_error("the value of a failed call was asked for: " + failure.text),
      m_kind(failure.kind) {}

namespace detail {

const Failure& ResultBase::failure() const {
    if (!m_failure)
        throw std::logic_error("the failure of a call that succeeded was asked for");
    return *m_failure;
}

// value() calls this before dereferencing its optional, which would be undefined behaviour when
// empty.
void ResultBase::requireValue() const {
    if (m_failure)
        throw BadResultAccess(*m_failure);
}

}  // namespace detail

}  // namespace vesk::platform
