// Console messages: the four message kinds, the timestamped line beneath them and the
// console colours. Only the main thread writes messages; lines never interleave anyway.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tessellor {

// One argument of a message, already in its plain text form: text unchanged, an
// integer in decimal, an error by its message text. Never read as a format.
class MessageArg {
 public:
  MessageArg(std::string_view text) : text_(text) {}
  MessageArg(const std::string& text) : text_(text) {}
  MessageArg(const char* text) : text_(text) {}
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) MessageArg(T value)
      : text_(std::to_string(value)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Replaces each "%v" of `format`, left to right, by the next argument's text. Missing
// arguments leave the remaining "%v" as they stand; extra arguments are ignored.
std::string FormatMessage(std::string_view format, std::initializer_list<MessageArg> args);

enum class Colour { kRed, kGreen, kYellow, kBlue, kMagenta, kCyan };

// Whether console output is coloured: standard output is a terminal and NO_COLOR is unset
// or empty. Decided once, at the first call.
bool ColoursEnabled();

// Sets a bright foreground colour on the console when ColoursEnabled(); otherwise does
// nothing.
void SetBrightColour(Colour colour);
// Puts back the console colours of start-up (the terminal's default foreground).
void RestoreStartupColours();

// Writes `text` to standard output at once (unbuffered), ignoring failures. Every byte
// the program puts on standard output goes through here, so lines keep program order.
void WriteStdout(std::string_view text);

// Writes "YYYY/MM/DD HH:MM:SS " + text (+ a line feed unless text ends with one) to the
// standard error stream in one write. Failures to write are ignored.
void TimestampedLine(std::string_view text);
// A line kept at the bottom of standard error (a terminal): every timestamped line is
// written above it, and it is drawn again beneath. `text` replaces it; an empty text
// erases it. Only for a terminal: the caller decides.
void SetStatusLine(std::string_view text);

// A timestamped line holding `text`, then the process ends with exit status 1 at once.
[[noreturn]] void FatalLine(std::string_view text);

struct Logger {
  std::string ErrorIcon;
  std::string SuccessIcon;
  std::string WarningIcon;
  std::string LoadingIcon;

  // Writes the red line and ends the process with exit status 1 at once: no destructors,
  // no joins, so a producer blocked in a hand-over cannot hold the exit up.
  [[noreturn]] void Error(std::string_view message,
                          std::initializer_list<MessageArg> args = {}) const;
  void Loading(std::string_view message, std::initializer_list<MessageArg> args = {}) const;
  void Success(std::string_view message, std::initializer_list<MessageArg> args = {}) const;
  void Warning(std::string_view message, std::initializer_list<MessageArg> args = {}) const;
};

extern const Logger Console;

}  // namespace tessellor
