// Drawing layer pictures from code: the shapes, paints and the PNG files of a drawn layer.
#include "sample/drawing.hpp"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/logger.hpp"
#include "base/messages.hpp"

namespace tessellor::sample {

// Turns shapes described by signed distance, negative inside and positive outside, into PNG files.
// Shape and paint functions return closures that Fill evaluates at pixel centres, converting
// distance to coverage and blending the paint into the canvas. The canvas keeps colour multiplied
// by alpha, which Pixels undoes when it produces bytes for EncodePng. WriteDrawnLayer runs this
// path once per element, from a new canvas to a written file.
Colour Rgb(int r, int g, int b, float a) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
          static_cast<float>(b) / 255.0f, a};
}

Colour Mix(const Colour& x, const Colour& y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

// Below 1 the factor darkens by multiplying; from 1 up it mixes towards white by factor - 1, so
// 1.6 takes 0.5 to 0.8, and 2 or more gives white. Alpha is kept.
Colour Shade(const Colour& c, float factor) {
  if (factor < 1) return {c.r * factor, c.g * factor, c.b * factor, c.a};
  return Mix(c, Colour{1, 1, 1, c.a}, factor - 1);
}

Colour WithAlpha(Colour c, float a) {
  c.a = a;
  return c;
}

std::vector<uint8_t> Canvas::Pixels(bool opaque) const {
  const size_t n = static_cast<size_t>(size_) * size_;
  std::vector<uint8_t> out(n * (opaque ? 3 : 4));
  auto to8 = [](float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  for (size_t i = 0; i < n; ++i) {
    const float* p = &px_[i * 4];
    float a = p[3];
    // Dividing by alpha recovers the plain colour. A fully transparent pixel gets 0 here, which
    // avoids a division by zero.
    float inv = a > 0 ? 1 / a : 0;
    uint8_t* o = &out[i * (opaque ? 3 : 4)];
    o[0] = to8(p[0] * inv);
    o[1] = to8(p[1] * inv);
    o[2] = to8(p[2] * inv);
    if (!opaque) o[3] = a > 0 ? to8(a) : 0;
    // An alpha that rounds to 0 also clears the colour, so invisible pixels share the same bytes.
    // Testing `opaque` first matters: o[3] is outside this pixel when it has three bytes.
    if (!opaque && o[3] == 0) o[0] = o[1] = o[2] = 0;
  }
  return out;
}

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Colour Random::Vivid(float alpha) {
  float h = Uniform(0, 6), s = Uniform(0.45f, 0.9f), v = Uniform(0.55f, 1.0f);
  // Hue, saturation and value become red, green and blue, with `h` counting sixths of the colour
  // circle. For h = 1.5, s = 0.8, v = 1: c = 0.8, x = 0.4, m = 0.2, giving (0.6, 1, 0.2).
  float c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1)), m = v - c;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
      break;
  }
  return {r + m, g + m, b + m, alpha};
}

void Canvas::Grain(uint64_t seed, float amount) {
  for (int y = 0; y < size_; ++y) {
    for (int x = 0; x < size_; ++x) {
      uint64_t h = SplitMix(seed ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x)));
      float n = (static_cast<float>(h & 0xFFFF) / 65535.0f - 0.5f) * 2 * amount;
      float* p = &px_[(static_cast<size_t>(y) * size_ + x) * 4];
      // Noise is scaled by alpha and clamped to it because colour is stored premultiplied;
      // transparent pixels stay empty.
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c] + n * p[3], 0.0f, p[3]);
    }
  }
}

Sdf Circle(Vec c, float r) {
  return [=](Vec p) { return Length(p - c) - r; };
}

Sdf Ellipse(Vec c, float rx, float ry) {
  return [=](Vec p) {
    Vec q = p - c;
    float f = std::sqrt(q.x * q.x / (rx * rx) + q.y * q.y / (ry * ry));
    if (f < 1e-6f) return -std::min(rx, ry);
    Vec grad{q.x / (rx * rx * f), q.y / (ry * ry * f)};
    float g = Length(grad);
    // A first-order estimate of distance, the field value over its slope, close enough near the
    // edge where Fill needs it. The earlier return avoids dividing by zero at the centre.
    return (f - 1) / std::max(g, 1e-6f);
  };
}

Sdf RoundBox(Vec c, float hx, float hy, float radius) {
  return [=](Vec p) {
    // `hx` and `hy` are outer half-sizes with the rounding included, so `radius` should not exceed
    // the smaller one.
    Vec q{std::fabs(p.x - c.x) - hx + radius, std::fabs(p.y - c.y) - hy + radius};
    Vec outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    return Length(outside) + std::min(std::max(q.x, q.y), 0.0f) - radius;
  };
}

Sdf Capsule(Vec a, Vec b, float r) {
  return [=](Vec p) {
    Vec pa = p - a, ba = b - a;
    float h = std::clamp(Dot(pa, ba) / std::max(Dot(ba, ba), 1e-6f), 0.0f, 1.0f);
    return Length(pa - ba * h) - r;
  };
}

Sdf Polygon(std::vector<Vec> v) {
  return [v = std::move(v)](Vec p) {
    float d = Dot(p - v[0], p - v[0]);
    float s = 1;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
      Vec e = v[j] - v[i], w = p - v[i];
      // The nearest point on the edge. Neighbouring vertices must differ, or this divides by zero.
      Vec b = w - e * std::clamp(Dot(w, e) / Dot(e, e), 0.0f, 1.0f);
      d = std::min(d, Dot(b, b));
      bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
      // Each edge crossing flips the sign, so an odd count means inside, whichever way round the
      // points are listed.
      if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
  };
}

Sdf Union(std::vector<Sdf> parts) {
  return [parts = std::move(parts)](Vec p) {
    float d = 1e9f;
    for (const Sdf& s : parts) d = std::min(d, s(p));
    return d;
  };
}

Sdf Intersect(Sdf a, Sdf b) {
  return [=](Vec p) { return std::max(a(p), b(p)); };
}

Sdf Subtract(Sdf a, Sdf b) {
  return [=](Vec p) { return std::max(a(p), -b(p)); };
}

Sdf Outline(Sdf a, float width) {
  // The stroke is centred on the edge: width 6 adds 3 pixels outside, which the caller's box must
  // allow for.
  return [=](Vec p) { return std::fabs(a(p)) - width / 2; };
}

Sdf Arc(Vec c, float r, float a0, float a1, float width) {
  std::vector<Sdf> parts;
  const int steps = 24;
  for (int i = 0; i < steps; ++i) {
    float t0 = a0 + (a1 - a0) * static_cast<float>(i) / steps;
    float t1 = a0 + (a1 - a0) * static_cast<float>(i + 1) / steps;
    parts.push_back(Capsule(c + Vec{std::cos(t0), std::sin(t0)} * r,
                            c + Vec{std::cos(t1), std::sin(t1)} * r, width / 2));
  }
  return Union(std::move(parts));
}

Sdf Heart(Vec c, float s) {
  float r = s * 0.3f;
  return Union({Circle(c + Vec{-r * 0.95f, -r * 0.4f}, r), Circle(c + Vec{r * 0.95f, -r * 0.4f}, r),
                Polygon({c + Vec{-s * 0.56f, -r * 0.05f}, c + Vec{s * 0.56f, -r * 0.05f},
                         c + Vec{0, s * 0.62f}})});
}

Sdf Star(Vec c, float r_out, float r_in, int points, float turn) {
  std::vector<Vec> v;
  for (int i = 0; i < points * 2; ++i) {
    float a = turn - 1.5707963f + 3.14159265f * static_cast<float>(i) / static_cast<float>(points);
    float r = i % 2 == 0 ? r_out : r_in;
    v.push_back(c + Vec{std::cos(a), std::sin(a)} * r);
  }
  return Polygon(std::move(v));
}

Paint Solid(Colour c) {
  return [=](Vec) { return c; };
}

Paint Linear(Vec a, Vec b, Colour ca, Colour cb) {
  Vec ab = b - a;
  float len2 = std::max(Dot(ab, ab), 1e-6f);
  return [=](Vec p) { return Mix(ca, cb, Dot(p - a, ab) / len2); };
}

Paint Radial(Vec c, float r, Colour inner, Colour outer) {
  return [=](Vec p) { return Mix(inner, outer, Length(p - c) / r); };
}

void Fill(Canvas& canvas, const Box& box, const Sdf& shape, const Paint& paint, float feather) {
  int n = canvas.size();
  // Pixels outside the box are not painted even if the shape reaches them. Clamping to the canvas
  // lets shapes hang over its edges.
  int x0 = std::max(0, static_cast<int>(std::floor(box.x0 - feather)));
  int y0 = std::max(0, static_cast<int>(std::floor(box.y0 - feather)));
  int x1 = std::min(n, static_cast<int>(std::ceil(box.x1 + feather)) + 1);
  int y1 = std::min(n, static_cast<int>(std::ceil(box.y1 + feather)) + 1);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Vec p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
      // Coverage is 0.5 on the edge and ramps over `feather` pixels, which must be above zero.
      // With 10, a distance of -5 gives 1 and 5 gives 0.
      float cov = std::clamp(0.5f - shape(p) / feather, 0.0f, 1.0f);
      if (cov > 0) canvas.Blend(x, y, paint(p), cov);
    }
  }
}

Box Around(Vec c, float rx, float ry) { return {c.x - rx, c.y - ry, c.x + rx, c.y + ry}; }
Box Around(Vec c, float r) { return Around(c, r, r); }
Box Whole(const Canvas& canvas) {
  float n = static_cast<float>(canvas.size());
  return {0, 0, n, n};
}

Result<std::string> EncodePng(const Canvas& canvas, bool opaque) {
  std::vector<uint8_t> pixels = canvas.Pixels(opaque);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) return Status::Error(SystemError(ENOMEM));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(canvas.size());
  ihdr.height = static_cast<uint32_t>(canvas.size());
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0) {
    // SPNG_FMT_PNG takes pixels in the header's own format, so the colour type above must match
    // the three or four bytes that Pixels produced.
    err = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  size_t length = 0;
  void* buffer = err == 0 ? spng_get_png_buffer(ctx.get(), &length, &err) : nullptr;
  if (buffer == nullptr) return Status::Error(spng_strerror(err));
  std::string bytes(static_cast<const char*>(buffer), length);
  std::free(buffer);  // the caller owns the buffer spng_get_png_buffer hands over
  return bytes;
}

Status WriteDrawnLayer(const Folder& layers, const DrawnLayer& layer, int size) {
  Result<Folder> folder = layers.MakeChild(layer.name);
  if (!folder.ok()) return folder.status();
  for (const DrawnElement& element : layer.elements) {
    Canvas canvas(size);
    element.draw(canvas);
    const std::string file = element.name + ".png";
    Result<std::string> png = EncodePng(canvas, element.opaque);
    if (!png.ok()) {
      return Status::Error(FormatMessage(kUnableToEncode, {folder->path() + file, png.message()}));
    }
    // Encoding finishes before writing starts, so an encoding failure creates no file for this
    // element; earlier files remain.
    if (Status wrote = folder->WriteFile(file, *png); !wrote.ok()) return wrote;
  }
  return Status::Ok();
}

}  // namespace tessellor::sample
