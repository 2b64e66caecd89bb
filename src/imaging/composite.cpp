// Source-over with a uniform coverage onto the premultiplied 8-bit canvas.
//
// Every pixel follows the 16-bit rule: with m = 257 * alpha, the source widened and
// premultiplied to S (Sa = a16), F = 65535 - Sa*m/65535 and each component
// (D*F + S*m) / 65535 with D = 257 * d; the canvas keeps the high byte. For 8-bit sources
// the two last steps fold into one, floor(X / (65535 * 256)), and every division by
// 65535 is done with shifts and adds that are exact on the ranges met here, so the blend
// has no branch and no division and vectorises (the tests check it against the rule for
// every 8-bit input). Blocks of fully transparent source pixels leave the canvas as the
// rule leaves it, unchanged, and are skipped; at full coverage blocks of opaque pixels
// are the source colours themselves and are copied.
#include "imaging/composite.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/cpu_dispatch.hpp"

namespace tessellor::imaging {
namespace {

constexpr uint32_t kMax = 65535;
constexpr uint32_t kHighByteDivisor = kMax * 256;

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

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

// floor(v / 65535) for v < 2^32 - 65536, without a division: with v = 65535 q + r,
// v >> 16 is q - 1 when r < q and q otherwise, and adding it back plus one lands the sum
// on 65536 q + (something below 65536).
inline uint32_t Div65535(uint32_t v) { return (v + (v >> 16) + 1) >> 16; }

// 66049 * p = (257 * 257) * p, by shifts: the product of two 8-bit values widened by 257.
inline uint32_t Times66049(uint32_t p) { return (p << 16) + (p << 9) + p; }

// One 8-bit straight source pixel over one canvas pixel (both as little-endian RGBA
// words) at coverage m8, by the rule. Every term stays below 2^32:
//   Sa*m = 66049*sa*m8, F = 65535 - Sa*m/65535,
//   S = 66049*c*sa/65535 (c widened and premultiplied), S*m = S*257*m8,
//   X = 257*d*F + S*m, and the stored byte floor(X / (65535*256)) = (X >> 8) / 65535.
inline uint32_t Blend8(uint32_t canvas, uint32_t source, uint32_t m8) {
  const uint32_t sa = source >> 24;
  const uint32_t sa_m = Times66049(sa * m8);
  const uint32_t f = kMax - Div65535(sa_m);
  uint32_t out = 0;
  for (uint32_t shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (source >> shift) & 255;
    const uint32_t d = (canvas >> shift) & 255;
    const uint32_t s = Div65535(Times66049(c * sa));
    const uint32_t x = 257 * (d * f) + 257 * (s * m8);
    out |= Div65535(x >> 8) << shift;
  }
  const uint32_t da = canvas >> 24;
  const uint32_t x = 257 * (da * f) + sa_m;
  return out | (Div65535(x >> 8) << 24);
}

// One row of 8-bit straight samples at coverage m8 (1..255). Blocks of pixels that are
// all fully transparent are skipped, and at full coverage blocks that are all opaque are
// copied; the rest goes through the branch-free blend, which the compiler vectorises.
TESSELLOR_CPU_CLONES void CompositeRow8(uint8_t* dst, const uint8_t* src, uint32_t count,
                                        uint32_t m8) {
  constexpr uint32_t kBlock = 8;
  uint32_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    uint32_t s[kBlock], d[kBlock];
    std::memcpy(s, src + 4 * i, sizeof s);
    uint32_t any = 0, all = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < kBlock; ++k) {
      any |= s[k];
      all &= s[k];
    }
    if ((any >> 24) == 0) continue;
    if (m8 == 255 && (all >> 24) == 255) {
      std::memcpy(dst + 4 * i, s, sizeof s);
      continue;
    }
    std::memcpy(d, dst + 4 * i, sizeof d);
    for (uint32_t k = 0; k < kBlock; ++k) d[k] = Blend8(d[k], s[k], m8);
    std::memcpy(dst + 4 * i, d, sizeof d);
  }
  for (; i < count; ++i) {
    uint32_t s, d;
    std::memcpy(&s, src + 4 * i, 4);
    std::memcpy(&d, dst + 4 * i, 4);
    d = Blend8(d, s, m8);
    std::memcpy(dst + 4 * i, &d, 4);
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

bool ReplacesCanvas(const Canvas& canvas, const Picture& picture, uint8_t alpha) {
  return alpha == 255 && picture.opaque && picture.rows.empty() && picture.x0 <= 0 &&
         picture.y0 <= 0 && picture.x0 + int64_t{picture.width} >= int64_t{canvas.width} &&
         picture.y0 + int64_t{picture.height} >= int64_t{canvas.height};
}

void CompositeOver(Canvas& canvas, const Picture& picture, uint8_t alpha) {
  if (alpha == 0) return;
  Overlap o;
  if (!FindOverlap(canvas, picture, o)) return;
  const size_t canvas_stride = size_t{canvas.width} * 4;
  for (uint32_t row = 0; row < o.height; ++row) {
    const StoredRun run = StoredPixels(picture, o.layer_y + row, o.layer_x, o.layer_x + o.width);
    if (run.count == 0) continue;
    uint8_t* dst = canvas.rgba.data() + (o.canvas_y + row) * canvas_stride +
                   (size_t{o.canvas_x} + (run.column - o.layer_x)) * 4;
    if (picture.wide) {
      CompositeRow16(dst, picture.rgba16.data() + run.first * 4, run.count, alpha);
    } else if (picture.opaque && alpha == 255) {
      std::memcpy(dst, picture.rgba8.data() + run.first * 4, size_t{run.count} * 4);
    } else {
      CompositeRow8(dst, picture.rgba8.data() + run.first * 4, run.count, alpha);
    }
  }
}

}  // namespace tessellor::imaging
