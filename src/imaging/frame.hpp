// One frame of the animated writer: a layer alone over opaque black through a uniform
// mask, reduced to palette indices.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/picture.hpp"

namespace tessellor::imaging {

// A paletted frame, one index per pixel, rows top to bottom; a new frame is all index 0.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> indices;
};

// Draws `picture` through `mask` (0..255) onto a fresh frame of width x height, by the
// 16-bit source-over rule, and stores the nearest palette index of every covered pixel.
void RenderFrame(Frame& frame, const Picture& picture, uint8_t mask);

}  // namespace tessellor::imaging
