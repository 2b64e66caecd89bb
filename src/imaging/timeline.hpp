// The artwork's timeline: output frame i shows time i / fps, and each animated element
// shows its frame covering that time modulo its own loop (shorter loops repeat, longer
// ones are cut). Pure functions, exact in integers: times are compared as rationals.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/animation.hpp"

namespace tessellor::imaging {

// An element's loop: each frame's delay in ticks of `time_base` (ticks per second).
class ElementLoop {
 public:
  ElementLoop() = default;
  ElementLoop(uint32_t time_base, std::span<const uint64_t> delays);
  explicit ElementLoop(const AnimatedElement& element);

  uint32_t time_base() const { return time_base_; }
  uint64_t ticks() const { return ticks_; }  // the whole loop
  size_t frame_count() const { return starts_.size(); }

  // The frame shown at output frame `index` of a timeline of `fps` frames a second: the
  // one covering time (index / fps) modulo the loop. A loop of no length shows frame 0.
  size_t FrameAt(uint64_t index, uint32_t fps) const;

 private:
  uint32_t time_base_ = 1;
  uint64_t ticks_ = 0;
  std::vector<uint64_t> starts_;  // each frame's start, in ticks
};

// The artwork's length in frames when none is configured: the least common multiple of
// the loops when it is at most `max_seconds`, else the longest loop, never more than
// `max_seconds`; rounded to the nearest frame, at least 1. Loops of no length are left
// out; without any loop the answer is 1.
uint64_t DefaultFrameCount(std::span<const ElementLoop> loops, uint32_t fps,
                           uint32_t max_seconds = 10);

// True when `frames` frames at `fps` are a whole number of the loop's lengths, so the
// element does not jump where the artwork starts again.
bool LoopFitsLength(const ElementLoop& loop, uint64_t frames, uint32_t fps);

// The GIF delays, in hundredths of a second, of `frames` frames at `fps`: each frame ends
// at the hundredth nearest to its exact end (halves rounded up), so the error never
// builds up and the loop keeps its length (12 fps gives 8, 9, 8, 8, 9, 8, ...). With fps
// at most 50 every delay is at least 2.
std::vector<uint16_t> GifDelays(uint64_t frames, uint32_t fps);

}  // namespace tessellor::imaging
