// The result of an operation that can fail: success, or a failure carrying the text that
// says why. The text is written where the context is known and shown to the user as is.
#pragma once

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

}  // namespace tessellor
