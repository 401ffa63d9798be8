// The outcome of a platform call that can fail: success (with the call's value, if it has
// one) or what went wrong, as a kind, the system's error number and a text.
//
// The text names the failed step, in English, for logs and for callers that build their own
// message from it; the error number lets a caller tell causes apart without reading the text.
// The value of a failed call does not exist: value(), * and -> throw BadResultAccess, naming
// the failure, instead of reading what is not there.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

enum class FailureKind {
    None,          // the call succeeded
    System,        // a system call failed; errorNumber() holds its errno
    Loader,        // the dynamic loader refused a library or a symbol; the text is its own
    NotOpen,       // the call needs something opened or loaded first
    NotFound,      // no object of that name or path (device, key, value, shared memory)
    Exists,        // a live owner already holds the name
    Gone,          // the object's owner ended, or the device went away
    Busy,          // another user holds the object now
    Access,        // refused: the object belongs to another user, or the rights forbid it
    Invalid,       // an argument the call refuses (a name, a speed, a size of a typed value)
    BadSize,       // a size of 0 or one too large for the object
    Damaged,       // the stored data cannot be read as what it should be
    TimedOut,      // the wait ended before the call could finish
    NotSupported,  // this system has no such service; nothing was done
};

struct Failure {
    FailureKind kind = FailureKind::System;
    int errorNumber = 0;  // errno of the failed system call; 0 when none failed
    std::string text;     // what failed, and why
};

// A failed system call: the text is `step`, ": " and the system's text for `errorNumber`.
Failure systemFailure(std::string_view step, int errorNumber);

// Thrown when the value of a failed call is asked for.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const Failure& failure);
    FailureKind kind() const { return m_kind; }

private:
    FailureKind m_kind;
};

namespace detail {

class ResultBase {
public:
    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    FailureKind kind() const { return m_failure ? m_failure->kind : FailureKind::None; }
    int errorNumber() const { return m_failure ? m_failure->errorNumber : 0; }
    // Empty after success.
    std::string text() const { return m_failure ? m_failure->text : std::string(); }
    // The failure itself, to pass on unchanged; only after a failure.
    const Failure& failure() const;

protected:
    ResultBase() = default;
    explicit ResultBase(Failure failure) : m_failure(std::move(failure)) {}
    // Throws BadResultAccess after a failure.
    void requireValue() const;

private:
    std::optional<Failure> m_failure;
};

}  // namespace detail

// Result<T>: a T or a failure. Result<> (T = void): success or a failure.
template <typename T = void>
class [[nodiscard]] Result : public detail::ResultBase {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : ResultBase(std::move(failure)) {}

    // After a failure these throw BadResultAccess.
    const T& value() const& {
        requireValue();
        return *m_value;
    }
    T&& value() && {
        requireValue();
        return std::move(*m_value);
    }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const { return ok() ? *m_value : std::move(fallback); }

private:
    std::optional<T> m_value;
};

template <>
class [[nodiscard]] Result<void> : public detail::ResultBase {
public:
    Result() = default;
    Result(Failure failure) : ResultBase(std::move(failure)) {}
};

}  // namespace vesk::platform
