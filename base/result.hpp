#pragma once
// Result<T>: a value, or an error: its kind and its text with the context it happened in.
// Functions that can fail return one; exceptions do not cross module boundaries. Callers
// branch on the kind, never on the text.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace base {

// What went wrong, as far as the caller can act on it. The server answers each kind with its
// own HTTP status (404, 409, 400, 503, 500), and the desktop's API client reads the kind back
// from the status.
enum class ErrorKind {
  other,        // anything not listed below: a fault of the program or of its data
  not_found,    // the thing asked for does not exist
  conflict,     // it exists but the request clashes with its state (a cycle, a duplicate)
  invalid,      // the input is malformed or out of range
  unavailable,  // what would do the work is not there or busy now; asking later may succeed
  io,           // the file system, the database or the network failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

// Builds an error from a format string: `return fail(ErrorKind::not_found, "no cell {}", id);`
template <typename... Args>
Error fail(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}
template <typename... Args>
Error fail(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...), kind};
}
inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(data_).message; }
  ErrorKind error_kind() const { assert(!ok()); return std::get<1>(data_).kind; }
  Error take_error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

  // Prefixes the error text with what the caller was doing: "loading page: <error>".
  Result with_context(std::string_view context) && {
    if (!ok()) std::get<1>(data_).message = fmt::format("{}: {}", context, error());
    return std::move(*this);
  }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_.message; }
  ErrorKind error_kind() const { assert(failed_); return error_.kind; }
  Error take_error() && { assert(failed_); return std::move(error_); }

  Result with_context(std::string_view context) && {
    if (failed_) error_.message = fmt::format("{}: {}", context, error_.message);
    return std::move(*this);
  }

 private:
  Error error_;
  bool failed_ = false;
};

// Returns the error of `expr` from the enclosing function when it failed.
#define ULV_TRY(expr)                                          \
  do {                                                         \
    auto&& ulv_try_result_ = (expr);                           \
    if (!ulv_try_result_.ok()) return std::move(ulv_try_result_).take_error(); \
  } while (0)

}  // namespace base
