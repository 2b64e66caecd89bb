// The one progress line of long commands (check, report, export): redrawn in place on
// standard output while it is a terminal, nothing at all otherwise. The run's, asked for,
// sits beneath its lines on standard error instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessellor {

// "thumbnails 40/100, about 1:05 left": `what`, `done` of `total` after `elapsed`, the time
// left estimated from the pace so far ("estimating time left" before any is done). With
// `rate`, the pace goes before the time left: "artworks 40/100, 2.5 per second, about 0:24
// left".
std::string FormatProgress(std::string_view what, uint64_t done, uint64_t total,
                           std::chrono::steady_clock::duration elapsed, bool rate = false);

// Where a progress line is drawn.
enum class ProgressTarget {
  // Redrawn in place on standard output, when it is a terminal.
  kStdout,
  // The status line beneath the timestamped lines on standard error (SetStatusLine), when
  // that is a terminal, with the pace.
  kStatusLine,
};

class ProgressLine {
 public:
  // `what` leads the line, as in FormatProgress. The clock starts here. A line not
  // `wanted` shows nothing.
  explicit ProgressLine(std::string what, ProgressTarget target = ProgressTarget::kStdout,
                        bool wanted = true);

  // Redraws the line, at most ten times a second; the last step (`done` == `total`)
  // erases it, so what the command prints next starts on a clean line.
  void Show(uint64_t done, uint64_t total);

 private:
  using Clock = std::chrono::steady_clock;
  std::string what_;
  ProgressTarget target_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point shown_{};
};

}  // namespace tessellor
