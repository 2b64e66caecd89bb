// The result of an operation that can fail: success, or a failure carrying the text that
// says why. The text is written where the context is known and shown to the user as is.
//
// The rule for the whole program: a function that can fail returns `Status`, or
// `Result<T>` when it gives back a value; never an empty string meaning success, a bool
// with a separate reason, or two failure fields. A function that must end the process
// (the run's fatal lines) is a thin shell over a core that returns one of these.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace tessellor {

class [[nodiscard]] Status {
 public:
  // Success. A default-constructed Status is a success too.
  Status() = default;
  static Status Ok() { return Status(); }
  // A failure with its text, e.g. "png: file truncated or damaged before the end of IEND".
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return ok_; }
  // The failure's text; empty for a success.
  const std::string& message() const { return message_; }

  // Equal when both succeed, or both fail with the same text.
  friend bool operator==(const Status&, const Status&) = default;

 private:
  explicit Status(std::string message) : ok_(false), message_(std::move(message)) {}

  bool ok_ = true;
  std::string message_;
};

// A value, or the Status saying why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  // A failure; `status` must not be a success.
  Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // The failure's text; empty for a success.
  const std::string& message() const { return status_.message(); }

  // The value; only for a success.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace tessellor
