// Console messages: formatting, timestamps, colours and the exit on Error.
#include "base/logger.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/files.hpp"

namespace tessellor {

// The Logger methods give Message a colour, an icon and a text; it fills in the arguments and
// passes one line to TimestampedLine between setting and restoring the colour. Colour codes go to
// standard output, the lines and the status line to standard error. One mutex guards the stored
// status line and the writes to standard error, so erasing, writing and redrawing stay together.
// Error and FatalLine erase the status line, write their text and end the process.
const Logger Console{
    "\xF0\x9F\x92\xA5",          // U+1F4A5 collision
    "\xE2\x9C\x85",              // U+2705 check mark
    "\xE2\x9A\xA0\xEF\xB8\x8F",  // U+26A0 U+FE0F warning sign
    "\xE2\x8C\x9B",              // U+231B hourglass
};

namespace {

// Not recursive: TimestampedLine and SetStatusLine each take it, so neither may be called with it
// held.
std::mutex line_mutex;
// The status line beneath the timestamped lines (SetStatusLine), under line_mutex.
std::string status_line;

// A console that cannot be written to is ignored.
void WriteConsole(int fd, std::string_view bytes) { (void)WriteAll(fd, bytes); }

void Message(Colour colour, std::string_view icon, std::string_view message,
             std::string_view suffix, std::initializer_list<MessageArg> args) {
  SetBrightColour(colour);
  // The icon and the suffix are joined to the message before the arguments go in.
  std::string format;
  format.reserve(icon.size() + 2 + message.size() + suffix.size());
  format.append(icon).append("  ").append(message).append(suffix);
  // Arguments go in last and in one pass, so a "%v" inside an icon or suffix would consume one,
  // while a "%v" inside an argument stays as text.
  TimestampedLine(FormatMessage(format, args));
  RestoreStartupColours();
}

}  // namespace

bool ColoursEnabled() {
  static const bool enabled = [] {
    const char* no_colour = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || *no_colour == '\0');
  }();
  return enabled;
}

std::string FormatMessage(std::string_view format, std::initializer_list<MessageArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    // Inserted text goes straight to `out` and is not scanned again: "%v: %v" with "a%v" and 7
    // gives "a%v: 7". The length test keeps a lone "%" at the end from reading past the format.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'v' && next != args.end()) {
      out += next->text();
      ++next;
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}

void WriteStdout(std::string_view text) { WriteConsole(STDOUT_FILENO, text); }

void SetBrightColour(Colour colour) {
  if (!ColoursEnabled()) return;
  // Indexed by the enum's value, so the order must follow Colour: kRed (0) takes 91, kCyan (5)
  // takes 96. A new colour needs its code here, or the index runs past the array.
  static constexpr std::string_view kCodes[] = {"\x1b[91m", "\x1b[92m", "\x1b[93m",
                                                "\x1b[94m", "\x1b[95m", "\x1b[96m"};
  WriteConsole(STDOUT_FILENO, kCodes[static_cast<int>(colour)]);
}

void RestoreStartupColours() {
  if (!ColoursEnabled()) return;
  WriteConsole(STDOUT_FILENO, "\x1b[39m");
}

void TimestampedLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t stamp_len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(stamp_len + text.size() + 1);
  line.append(stamp, stamp_len).append(text);
  // back() is valid even for an empty `text`, because the 20-character stamp is already in the
  // line.
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(line_mutex);
  if (status_line.empty()) {
    WriteConsole(STDERR_FILENO, line);
  } else {
    // Return to column one and erase the row, write the line, then draw the status again on the
    // row its line feed opened. One string keeps this in a single request to write.
    WriteConsole(STDERR_FILENO, "\r\x1b[K" + line + status_line);
  }
}

void SetStatusLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(line_mutex);
  // With nothing shown and nothing to show, no escape codes are written; Error and FatalLine can
  // thus call this when no status line was ever set.
  if (text.empty() && status_line.empty()) return;
  status_line = text;
  WriteConsole(STDERR_FILENO, "\r\x1b[K" + status_line);
}

void FatalLine(std::string_view text) {
  SetStatusLine("");
  TimestampedLine(text);
  std::_Exit(1);
}

void Logger::Error(std::string_view message, std::initializer_list<MessageArg> args) const {
  // Erased before the message, otherwise TimestampedLine would draw the status again beneath the
  // last line.
  SetStatusLine("");
  Message(Colour::kRed, ErrorIcon, message, "", args);
  std::_Exit(1);
}

void Logger::Loading(std::string_view message, std::initializer_list<MessageArg> args) const {
  Message(Colour::kMagenta, LoadingIcon, message, "...", args);
}

void Logger::Success(std::string_view message, std::initializer_list<MessageArg> args) const {
  Message(Colour::kGreen, SuccessIcon, message, "", args);
}

void Logger::Warning(std::string_view message, std::initializer_list<MessageArg> args) const {
  Message(Colour::kYellow, WarningIcon, message, "", args);
}

}  // namespace tessellor
