// A blank canvas for the pixel-layer tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/picture.hpp"

namespace tessellor::test_support {

// width x height transparent black pixels.
inline imaging::Canvas MakeCanvas(uint32_t width, uint32_t height) {
  imaging::Canvas c;
  c.width = width;
  c.height = height;
  c.rgba.assign(size_t{width} * height * 4, 0);
  return c;
}

}  // namespace tessellor::test_support
