// The canvas an animated element's frames are composed on, shared by the GIF, APNG and
// WebP decoders: straight RGBA (8- or 16-bit samples) over the element's canvas cut to the
// artwork's, starting fully transparent, with the operations the formats' disposal and
// blending need. Rectangles are in the element's coordinates and cut to the canvas here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.hpp"
#include "imaging/animation.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

struct FrameRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
};

// How a frame's pixels meet the canvas: replacing it (alpha included) or drawn over it.
enum class FrameBlend { kSource, kOver };

// One straight-alpha pixel drawn over another, rounding to nearest:
// alpha = sa + da (1 - sa), colour = (sc sa + dc da (1 - sa)) / alpha, with max = 255 or
// 65535 standing for 1. A transparent source leaves the pixel; an opaque source, or a
// transparent destination, gives the source.
template <typename T>
inline void BlendOverPixel(T* dst, const T* src, uint64_t max) {
  const uint64_t sa = src[3], da = dst[3];
  if (sa == 0) return;
  if (sa == max || da == 0) {
    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = src[3];
    return;
  }
  const uint64_t rest = da * (max - sa);
  const uint64_t alpha_max = sa * max + rest;  // alpha x max, exactly
  for (int c = 0; c < 3; ++c) {
    const uint64_t num = uint64_t{src[c]} * sa * max + uint64_t{dst[c]} * rest;
    dst[c] = static_cast<T>((2 * num + alpha_max) / (2 * alpha_max));
  }
  dst[3] = static_cast<T>((alpha_max + max / 2) / max);
}

class AnimationCanvas {
 public:
  // A canvas of width x height, 16-bit when `wide`; false when it cannot be allocated.
  bool Start(uint32_t width, uint32_t height, bool wide);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool wide() const { return wide_; }

  // Sets the pixels of `rect` to transparent black.
  void Clear(const FrameRect& rect);
  // Draws `picture` (of the canvas's sample depth, whole, x0 = y0 = 0) with its top-left
  // corner at (x, y).
  void Draw(const Picture& picture, uint64_t x, uint64_t y, FrameBlend blend);
  // The 8-bit samples, for decoders that draw pixel by pixel.
  std::vector<uint8_t>& rgba8() { return rgba8_; }

  // Keeps the current pixels, to go back to them with Restore.
  bool Save();
  void Restore();

  // Appends the current pixels as a frame shown for `delay` ticks. False when out of
  // memory.
  bool Emit(uint64_t delay, std::vector<AnimationFrame>& frames) const;

 private:
  uint32_t width_ = 0, height_ = 0;
  bool wide_ = false;
  std::vector<uint8_t> rgba8_, saved8_;
  std::vector<uint16_t> rgba16_, saved16_;
};

// Refuses `frames` frames of width x height once the limits are known: the frame count
// and the decoded bytes (computed in 64 bits with overflow checks). `prefix` starts the
// text ("gif: ").
Status CheckAnimationSize(const char* prefix, uint64_t frames, uint32_t width, uint32_t height,
                          bool wide, const AnimationLimits& limits);

// The decoders behind DecodeAnimation.
Result<AnimatedElement> DecodeGifAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                           uint32_t canvas_height, const AnimationLimits& limits);
Result<AnimatedElement> DecodeApng(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                   uint32_t canvas_height, const AnimationLimits& limits);
Result<AnimatedElement> DecodeWebpAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                            uint32_t canvas_height, const AnimationLimits& limits);

// Whether the files hold an animation (see DetectAnimation).
bool GifIsAnimated(std::span<const uint8_t> bytes);
bool PngIsAnimated(std::span<const uint8_t> bytes);
bool WebpIsAnimated(std::span<const uint8_t> bytes);

}  // namespace tessellor::imaging
