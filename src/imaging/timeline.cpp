// The timeline rule in integers.
#include "imaging/timeline.hpp"

#include <algorithm>
#include <numeric>

namespace tessellor::imaging {

__extension__ typedef unsigned __int128 Wide;

ElementLoop::ElementLoop(uint32_t time_base, std::span<const uint64_t> delays)
    : time_base_(time_base == 0 ? 1 : time_base) {
  starts_.reserve(delays.size());
  for (const uint64_t delay : delays) {
    starts_.push_back(ticks_);
    ticks_ += delay;
  }
}

ElementLoop::ElementLoop(const AnimatedElement& element)
    : time_base_(element.time_base == 0 ? 1 : element.time_base) {
  starts_.reserve(element.frames.size());
  for (const AnimationFrame& frame : element.frames) {
    starts_.push_back(ticks_);
    ticks_ += frame.delay;
  }
}

size_t ElementLoop::FrameAt(uint64_t index, uint32_t fps) const {
  if (ticks_ == 0 || fps == 0) return 0;
  // Time in the loop, as ticks x fps: (index / fps) x time_base modulo the loop.
  const Wide position = (Wide{index} * time_base_) % (Wide{ticks_} * fps);
  const auto tick = static_cast<uint64_t>(position / fps);
  // The last frame starting at or before that tick (frames of no length are passed by).
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), tick);
  return static_cast<size_t>(after - starts_.begin()) - 1;
}

namespace {

Wide Gcd(Wide a, Wide b) {
  while (b != 0) {
    const Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Nearest whole number of frames to numerator / denominator seconds, at least 1.
uint64_t RoundFrames(Wide numerator, Wide denominator, uint32_t fps) {
  const Wide frames = (2 * numerator * fps + denominator) / (2 * denominator);
  return frames == 0 ? 1 : static_cast<uint64_t>(std::min<Wide>(frames, UINT64_MAX));
}

}  // namespace

uint64_t DefaultFrameCount(std::span<const ElementLoop> loops, uint32_t fps, uint32_t max_seconds) {
  // The common multiple of a_i / b_i (each reduced) is lcm(a_i) / gcd(b_i).
  Wide lcm_ticks = 1;
  uint64_t gcd_base = 0;
  bool within = true;
  bool any = false;
  Wide longest_num = 0, longest_den = 1;
  for (const ElementLoop& loop : loops) {
    if (loop.ticks() == 0) continue;
    any = true;
    const uint64_t common = std::gcd(loop.ticks(), uint64_t{loop.time_base()});
    const uint64_t a = loop.ticks() / common, b = loop.time_base() / common;
    if (Wide{a} * longest_den > longest_num * b) longest_num = a, longest_den = b;
    if (!within) continue;
    gcd_base = std::gcd(gcd_base, b);
    const Wide step = lcm_ticks / Gcd(lcm_ticks, Wide{a});
    // Past max_seconds the least common multiple can only grow: stop counting it.
    const Wide limit = Wide{max_seconds} * gcd_base;
    if (step > limit || step * a > limit) {
      within = false;
    } else {
      lcm_ticks = step * a;
      if (lcm_ticks > limit) within = false;
    }
  }
  if (!any || fps == 0) return 1;
  if (within) return RoundFrames(lcm_ticks, gcd_base, fps);
  const uint64_t longest = RoundFrames(longest_num, longest_den, fps);
  return std::min<uint64_t>(longest, uint64_t{max_seconds} * fps);
}

bool LoopFitsLength(const ElementLoop& loop, uint64_t frames, uint32_t fps) {
  if (loop.ticks() == 0) return true;
  return (Wide{frames} * loop.time_base()) % (Wide{fps} * loop.ticks()) == 0;
}

std::vector<uint16_t> GifDelays(uint64_t frames, uint32_t fps) {
  std::vector<uint16_t> delays;
  if (fps == 0) return delays;
  delays.reserve(frames);
  uint64_t previous = 0;
  for (uint64_t i = 1; i <= frames; ++i) {
    const auto end = static_cast<uint64_t>((Wide{200} * i + fps) / (Wide{2} * fps));
    delays.push_back(static_cast<uint16_t>(std::min<uint64_t>(end - previous, 65535)));
    previous = end;
  }
  return delays;
}

}  // namespace tessellor::imaging
