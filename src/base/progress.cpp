// The progress line of long commands.
#include "base/progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "base/logger.hpp"

namespace tessellor {

std::string FormatProgress(std::string_view what, uint64_t done, uint64_t total,
                           std::chrono::steady_clock::duration elapsed, bool rate) {
  std::string line =
      std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total) + ", ";
  // Leaving here also keeps `done` from being a zero divisor below.
  if (done == 0) return line + "estimating time left";
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double seconds_per = seconds / static_cast<double>(done);
  char text[48];
  // A clock that has not advanced yet gives no pace, so the rate is left out instead of dividing
  // by zero.
  if (rate && seconds > 0) {
    std::snprintf(text, sizeof text, "%.1f per second, ", static_cast<double>(done) / seconds);
    line += text;
  }
  // 40 of 100 done in 16 s is 0.4 s each, so 60 remaining give 24 s. Adding 0.5 rounds to the
  // nearest second, and the comparison keeps the unsigned subtraction from wrapping when `done`
  // exceeds `total`.
  const auto left = static_cast<int64_t>(
      seconds_per * static_cast<double>(total > done ? total - done : 0) + 0.5);
  // 3725 s reads 1:02:05, while 65 s reads 1:05 with no hour field.
  if (left >= 3600) {
    std::snprintf(text, sizeof text, "about %lld:%02lld:%02lld left",
                  static_cast<long long>(left / 3600), static_cast<long long>(left / 60 % 60),
                  static_cast<long long>(left % 60));
  } else {
    std::snprintf(text, sizeof text, "about %lld:%02lld left", static_cast<long long>(left / 60),
                  static_cast<long long>(left % 60));
  }
  return line + text;
}

ProgressLine::ProgressLine(std::string what, ProgressTarget target, bool wanted)
    : what_(std::move(what)),
      target_(target),
      enabled_(wanted &&
               ::isatty(target == ProgressTarget::kStdout ? STDOUT_FILENO : STDERR_FILENO) == 1),
      start_(Clock::now()) {}

void ProgressLine::Show(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const bool status = target_ == ProgressTarget::kStatusLine;
  // Tested ahead of the throttle, so the final erase is not dropped when it closely follows a
  // redraw.
  if (done >= total) {
    if (status) {
      SetStatusLine("");
    } else {
      WriteStdout("\r\x1b[K");
    }
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - shown_ < std::chrono::milliseconds(100)) return;
  shown_ = now;
  const std::string line = FormatProgress(what_, done, total, now - start_, status);
  if (status) {
    SetStatusLine(line);
  } else {
    // The carriage return and clear-to-end sequence keep a shorter line from leaving the old one's
    // tail.
    WriteStdout("\r\x1b[K" + line);
  }
}

}  // namespace tessellor
