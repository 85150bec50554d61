// Errors as values: every fallible host function returns Result<T>.
// The error is a fixed, user-facing text; nothing here throws across the bridge.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarn {

struct Error {
    std::string text;
};

// Holds either a value (variant index 0) or an Error (index 1). value() and error() use std::get,
// which throws std::bad_variant_access when the other alternative is held, so callers check ok()
// first.
template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain T or fail(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> v_;
};

// Result for operations that return no value. A default-constructed one means success, and error()
// then returns an empty Error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace zarn
