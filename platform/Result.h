// The outcome of a platform call that can fail: success (with the call's value, if it has
// one) or what went wrong, as a kind, the system's error number and a text.
//
// The text names the failed step, in English, for logs and for callers that build their own
// message from it; the error number lets a caller tell causes apart without reading the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

enum class FailureKind {
    None,     // the call succeeded
    System,   // a system call failed; errorNumber() holds its errno
    Loader,   // the dynamic loader refused a library or a symbol; the text is its own
    NotOpen,  // the call needs something opened or loaded first
};

struct Failure {
    FailureKind kind = FailureKind::System;
    int errorNumber = 0;  // errno of the failed system call; 0 for other kinds
    std::string text;     // what failed, and why
};

// A failed system call: the text is `step`, ": " and the system's text for `errorNumber`.
Failure systemFailure(std::string_view step, int errorNumber);

namespace detail {

class ResultBase {
public:
    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    FailureKind kind() const { return m_failure ? m_failure->kind : FailureKind::None; }
    int errorNumber() const { return m_failure ? m_failure->errorNumber : 0; }
    // Empty after success.
    std::string text() const { return m_failure ? m_failure->text : std::string(); }

protected:
    ResultBase() = default;
    explicit ResultBase(Failure failure) : m_failure(std::move(failure)) {}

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

    // Only after success.
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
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
