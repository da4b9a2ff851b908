// Errors as values.
//
// Every operation that can fail in a way a user should hear about returns a
// Result: either its value or the exact text that the user will see. Only the
// dispatcher turns an error into an answer. Exceptions are reserved for bugs
// and end the process.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

/// The failing side of a Result: the user-facing text, unchanged.
struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor): values convert implicitly, like std::expected
    // NOLINTNEXTLINE(google-explicit-constructor): as above
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_value); }
    const T& value() const& { assert(ok()); return std::get<0>(m_value); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_value)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    [[nodiscard]] const std::string& error() const { assert(!ok()); return std::get<1>(m_value).text; }
    Error take_error() && { assert(!ok()); return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): errors convert implicitly, as in Result<T>
    Result(Error error) : m_error(std::move(error.text)), m_failed(true) {}

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const std::string& error() const { assert(m_failed); return m_error; }
    Error take_error() && { assert(m_failed); return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace quorvel
