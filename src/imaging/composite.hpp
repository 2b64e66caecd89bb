// Source-over compositing with a uniform coverage onto the still's premultiplied 8-bit
// canvas, exactly as the 16-bit integer rule gives it.
#pragma once

#include <cstdint>

#include "imaging/picture.hpp"

namespace tessellor::imaging {

// One composited component in the 16-bit rule: (d*f + s*m) / 65535, where f = 65535 -
// (sa*m)/65535. Exposed so tests can check the fast paths against it.
inline uint32_t CompositeComponent16(uint32_t d, uint32_t s, uint32_t sa, uint32_t m) {
  const uint32_t f = 65535 - (sa * m) / 65535;
  return (d * f + s * m) / 65535;
}

// Sets every pixel of the canvas to the opaque colour (r, g, b, 255).
void FillCanvas(Canvas& canvas, uint8_t r, uint8_t g, uint8_t b);

// True when drawing `picture` with coverage `alpha` gives every canvas pixel the picture's
// own colour whatever the canvas held: an opaque picture at full coverage over the whole
// canvas. What the canvas held before then need not be drawn.
bool ReplacesCanvas(const Canvas& canvas, const Picture& picture, uint8_t alpha);

// Draws `picture` over `canvas` with coverage `alpha` (0..255): layer pixel (x, y) lands
// on canvas pixel (x, y); only pixels inside both rectangles change.
void CompositeOver(Canvas& canvas, const Picture& picture, uint8_t alpha);

}  // namespace tessellor::imaging
