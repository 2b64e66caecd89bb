// Source-over with a uniform coverage onto the premultiplied 8-bit canvas.
//
// Every pixel follows the 16-bit rule: with m = 257 * alpha, the source widened and
// premultiplied to S (Sa = a16), F = 65535 - Sa*m/65535 and each component
// (D*F + S*m) / 65535 with D = 257 * d; the canvas keeps the high byte. For 8-bit sources
// the two divisions at the end fold into one, X / (65535 * 256), which is the same value
// since floor(floor(X/a)/b) = floor(X/(a*b)). Two kinds of pixel skip the arithmetic
// because the rule leaves nothing to compute: a fully transparent source (F = 65535,
// S = 0: the canvas byte comes back unchanged) and, at full coverage, a fully opaque one
// (F = 0: the source colour itself).
#include "imaging/composite.hpp"

#include <algorithm>
#include <cstring>

namespace tessellor::imaging {
namespace {

constexpr uint32_t kMax = 65535;
constexpr uint32_t kHighByteDivisor = kMax * 256;

// The overlap of the canvas and the layer rectangle, in canvas coordinates.
struct Overlap {
  uint32_t canvas_x = 0, canvas_y = 0;  // first canvas pixel covered
  uint32_t layer_x = 0, layer_y = 0;    // the layer pixel that lands there
  uint32_t width = 0, height = 0;
};

bool FindOverlap(const Canvas& canvas, const Picture& picture, Overlap& overlap) {
  const int64_t left = std::max<int64_t>(0, picture.x0);
  const int64_t top = std::max<int64_t>(0, picture.y0);
  const int64_t right = std::min<int64_t>(canvas.width, picture.x0 + int64_t{picture.width});
  const int64_t bottom = std::min<int64_t>(canvas.height, picture.y0 + int64_t{picture.height});
  if (left >= right || top >= bottom) return false;
  overlap.canvas_x = static_cast<uint32_t>(left);
  overlap.canvas_y = static_cast<uint32_t>(top);
  overlap.layer_x = static_cast<uint32_t>(left - picture.x0);
  overlap.layer_y = static_cast<uint32_t>(top - picture.y0);
  overlap.width = static_cast<uint32_t>(right - left);
  overlap.height = static_cast<uint32_t>(bottom - top);
  return true;
}

// One row of 8-bit straight samples at coverage m8 (1..255).
void CompositeRow8(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t m8) {
  const uint32_t m16 = 257 * m8;
  for (uint32_t i = 0; i < count; ++i, dst += 4, src += 4) {
    const uint32_t sa = src[3];
    if (sa == 0) continue;
    if (sa == 255 && m8 == 255) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
      continue;
    }
    const uint32_t sa16 = 257 * sa;
    const uint32_t f257 = 257 * (kMax - (sa16 * m16) / kMax);
    for (int c = 0; c < 3; ++c) {
      const uint32_t s = (66049u * src[c] * sa) / kMax;  // (257 c)(257 sa) / 65535
      dst[c] = static_cast<uint8_t>((dst[c] * f257 + s * m16) / kHighByteDivisor);
    }
    dst[3] = static_cast<uint8_t>((dst[3] * f257 + sa16 * m16) / kHighByteDivisor);
  }
}

// One row of 16-bit straight samples at coverage m8 (1..255).
void CompositeRow16(uint8_t* dst, const uint16_t* src, uint32_t count, uint32_t m8) {
  const uint32_t m16 = 257 * m8;
  for (uint32_t i = 0; i < count; ++i, dst += 4, src += 4) {
    const uint32_t sa = src[3];
    if (sa == 0) continue;
    const uint32_t f257 = 257 * (kMax - (sa * m16) / kMax);
    for (int c = 0; c < 3; ++c) {
      const uint32_t s = (uint32_t{src[c]} * sa) / kMax;
      dst[c] = static_cast<uint8_t>((dst[c] * f257 + s * m16) / kHighByteDivisor);
    }
    dst[3] = static_cast<uint8_t>((dst[3] * f257 + sa * m16) / kHighByteDivisor);
  }
}

}  // namespace

void FillCanvas(Canvas& canvas, uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t pixel = uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (255u << 24);
  uint8_t* out = canvas.rgba.data();
  const size_t count = canvas.rgba.size() / 4;
  for (size_t i = 0; i < count; ++i) std::memcpy(out + 4 * i, &pixel, 4);
}

void CompositeOver(Canvas& canvas, const Picture& picture, uint8_t alpha) {
  if (alpha == 0) return;
  Overlap o;
  if (!FindOverlap(canvas, picture, o)) return;
  const size_t canvas_stride = size_t{canvas.width} * 4;
  const size_t layer_stride = size_t{picture.width} * 4;
  for (uint32_t row = 0; row < o.height; ++row) {
    uint8_t* dst = canvas.rgba.data() + (o.canvas_y + row) * canvas_stride + size_t{o.canvas_x} * 4;
    const size_t src_offset = (o.layer_y + row) * layer_stride + size_t{o.layer_x} * 4;
    if (picture.wide) {
      CompositeRow16(dst, picture.rgba16.data() + src_offset, o.width, alpha);
    } else if (picture.opaque && alpha == 255) {
      std::memcpy(dst, picture.rgba8.data() + src_offset, size_t{o.width} * 4);
    } else {
      CompositeRow8(dst, picture.rgba8.data() + src_offset, o.width, alpha);
    }
  }
}

}  // namespace tessellor::imaging
