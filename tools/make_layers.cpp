// make_layers: draws deterministic layer sets as PNG files, for the sample workspace and
// for the whole-run benchmark.
//
//   make_layers sample <layers_dir>
//       a small collection of cute creatures at 512 x 512: background, body, eyes, mouth,
//       hat and a "sparkle" layer that is drawn but left out of the DNA identity.
//   make_layers bench <layers_dir> <size>
//       6 layers x 8 elements of art-like content at <size> x <size>: an opaque, grainy
//       backdrop and mostly transparent upper layers (shapes, gradients, strokes, dots).
//   make_layers bench-config <size> <compression_level> <gif 0|1> <json 0|1>
//       prints a config.json for the bench layer set to standard output.
//
// Everything is drawn with signed distance functions and one pixel of anti-aliasing, in
// premultiplied floating point, then stored as straight 8-bit samples. The same arguments
// always give the same bytes: the only randomness is a fixed-seed generator.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Colours, canvas and compositing

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;  // straight, 0..1
};

Colour Rgb(int r, int g, int b, float a = 1.0f) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
          static_cast<float>(b) / 255.0f, a};
}

Colour Mix(const Colour& x, const Colour& y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

Colour Shade(const Colour& c, float factor) {  // < 1 darker, > 1 lighter (towards white)
  if (factor < 1) return {c.r * factor, c.g * factor, c.b * factor, c.a};
  return Mix(c, Colour{1, 1, 1, c.a}, factor - 1);
}

Colour WithAlpha(Colour c, float a) {
  c.a = a;
  return c;
}

// A square picture in premultiplied RGBA floats.
class Canvas {
 public:
  explicit Canvas(int size) : size_(size), px_(static_cast<size_t>(size) * size * 4, 0.0f) {}
  int size() const { return size_; }

  // Source-over of `c` with extra coverage `cov` at pixel (x, y).
  void Blend(int x, int y, const Colour& c, float cov) {
    float a = c.a * cov;
    if (a <= 0) return;
    float* p = &px_[(static_cast<size_t>(y) * size_ + x) * 4];
    float keep = 1 - a;
    p[0] = c.r * a + p[0] * keep;
    p[1] = c.g * a + p[1] * keep;
    p[2] = c.b * a + p[2] * keep;
    p[3] = a + p[3] * keep;
  }

  // Adds a signed amount to the colour channels of opaque pixels (film grain).
  void Grain(uint64_t seed, float amount);

  // Straight 8-bit RGBA (or RGB when `opaque`), ready for the encoder.
  std::vector<uint8_t> Pixels(bool opaque) const {
    const size_t n = static_cast<size_t>(size_) * size_;
    std::vector<uint8_t> out(n * (opaque ? 3 : 4));
    auto to8 = [](float v) {
      return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    for (size_t i = 0; i < n; ++i) {
      const float* p = &px_[i * 4];
      float a = p[3];
      float inv = a > 0 ? 1 / a : 0;
      uint8_t* o = &out[i * (opaque ? 3 : 4)];
      o[0] = to8(p[0] * inv);
      o[1] = to8(p[1] * inv);
      o[2] = to8(p[2] * inv);
      if (!opaque) o[3] = a > 0 ? to8(a) : 0;
      if (!opaque && o[3] == 0) o[0] = o[1] = o[2] = 0;
    }
    return out;
  }

 private:
  int size_;
  std::vector<float> px_;
};

// ---------------------------------------------------------------------------------------
// Random numbers and hashing: fixed, portable, no library generator whose output could
// differ between standard libraries.

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(SplitMix(seed)) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return SplitMix(state_);
  }
  float Uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24);
  }
  int Int(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  Colour Vivid(float alpha = 1) {
    // A saturated colour from a random hue, so shapes read as art rather than noise.
    float h = Uniform(0, 6), s = Uniform(0.45f, 0.9f), v = Uniform(0.55f, 1.0f);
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

 private:
  uint64_t state_;
};

void Canvas::Grain(uint64_t seed, float amount) {
  for (int y = 0; y < size_; ++y) {
    for (int x = 0; x < size_; ++x) {
      uint64_t h = SplitMix(seed ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x)));
      float n = (static_cast<float>(h & 0xFFFF) / 65535.0f - 0.5f) * 2 * amount;
      float* p = &px_[(static_cast<size_t>(y) * size_ + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c] + n * p[3], 0.0f, p[3]);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Shapes as signed distance functions, in pixels: negative inside, positive outside.

struct Vec {
  float x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }

using Sdf = std::function<float(Vec)>;
using Paint = std::function<Colour(Vec)>;

struct Box {
  float x0, y0, x1, y1;
};

Sdf Circle(Vec c, float r) {
  return [=](Vec p) { return Length(p - c) - r; };
}

// Distance to an ellipse, first-order: the implicit function over its gradient length.
Sdf Ellipse(Vec c, float rx, float ry) {
  return [=](Vec p) {
    Vec q = p - c;
    float f = std::sqrt(q.x * q.x / (rx * rx) + q.y * q.y / (ry * ry));
    if (f < 1e-6f) return -std::min(rx, ry);
    Vec grad{q.x / (rx * rx * f), q.y / (ry * ry * f)};
    float g = Length(grad);
    return (f - 1) / std::max(g, 1e-6f);
  };
}

Sdf RoundBox(Vec c, float hx, float hy, float radius) {
  return [=](Vec p) {
    Vec q{std::fabs(p.x - c.x) - hx + radius, std::fabs(p.y - c.y) - hy + radius};
    Vec outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    return Length(outside) + std::min(std::max(q.x, q.y), 0.0f) - radius;
  };
}

// A stroke from a to b with round caps.
Sdf Capsule(Vec a, Vec b, float r) {
  return [=](Vec p) {
    Vec pa = p - a, ba = b - a;
    float h = std::clamp(Dot(pa, ba) / std::max(Dot(ba, ba), 1e-6f), 0.0f, 1.0f);
    return Length(pa - ba * h) - r;
  };
}

// Exact distance to a simple polygon (winding by crossings).
Sdf Polygon(std::vector<Vec> v) {
  return [v = std::move(v)](Vec p) {
    float d = Dot(p - v[0], p - v[0]);
    float s = 1;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
      Vec e = v[j] - v[i], w = p - v[i];
      Vec b = w - e * std::clamp(Dot(w, e) / Dot(e, e), 0.0f, 1.0f);
      d = std::min(d, Dot(b, b));
      bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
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
// The outline of a shape, `width` wide, centred on its edge.
Sdf Outline(Sdf a, float width) {
  return [=](Vec p) { return std::fabs(a(p)) - width / 2; };
}

// An arc of a circle as a stroke, from angle a0 to a1 (radians, y downwards).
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

// A star with `points` tips between radii r_in and r_out.
Sdf Star(Vec c, float r_out, float r_in, int points, float turn = 0) {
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

// Draws `shape` filled with `paint` inside `box`. `feather` widens the anti-aliased edge
// (1 = one pixel; larger values give soft shadows and glows).
void Fill(Canvas& canvas, const Box& box, const Sdf& shape, const Paint& paint, float feather = 1) {
  int n = canvas.size();
  int x0 = std::max(0, static_cast<int>(std::floor(box.x0 - feather)));
  int y0 = std::max(0, static_cast<int>(std::floor(box.y0 - feather)));
  int x1 = std::min(n, static_cast<int>(std::ceil(box.x1 + feather)) + 1);
  int y1 = std::min(n, static_cast<int>(std::ceil(box.y1 + feather)) + 1);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Vec p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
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

// ---------------------------------------------------------------------------------------
// PNG output through libspng's encoder

bool WritePng(const fs::path& path, const Canvas& canvas, bool opaque) {
  std::vector<uint8_t> pixels = canvas.Pixels(opaque);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!ctx || file == nullptr) {
    std::fprintf(stderr, "make_layers: cannot create %s\n", path.c_str());
    if (file != nullptr) std::fclose(file);
    return false;
  }
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(canvas.size());
  ihdr.height = static_cast<uint32_t>(canvas.size());
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_png_file(ctx.get(), file);
  if (err == 0) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0) {
    err = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  ctx.reset();  // flushes before the file is closed
  bool closed = std::fclose(file) == 0;
  if (err != 0 || !closed) {
    std::fprintf(stderr, "make_layers: cannot encode %s: %s\n", path.c_str(),
                 err != 0 ? spng_strerror(err) : "write failed");
    return false;
  }
  return true;
}

// One element to draw: its file name without ".png" and how to draw it.
struct Element {
  std::string name;
  std::function<void(Canvas&)> draw;
  bool opaque = false;
};

bool WriteLayer(const fs::path& layers_dir, const std::string& layer,
                const std::vector<Element>& elements, int size) {
  fs::path dir = layers_dir / layer;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "make_layers: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  for (const Element& element : elements) {
    Canvas canvas(size);
    element.draw(canvas);
    if (!WritePng(dir / (element.name + ".png"), canvas, element.opaque)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The sample collection: round little creatures, 512 x 512.

const Colour kInk = Rgb(58, 40, 52);
const Colour kWhite = Rgb(255, 255, 255);

Element Background(const std::string& name, Colour top, Colour bottom,
                   std::function<void(Canvas&)> decorate) {
  return {name,
          [=](Canvas& c) {
            Fill(
                c, Whole(c), [](Vec) { return -1e6f; }, Linear({0, 0}, {0, 512}, top, bottom));
            decorate(c);
          },
          true};
}

void Cloud(Canvas& c, Vec at, float s) {
  Sdf cloud = Union({Circle(at + Vec{-30, 6} * s, 26 * s), Circle(at + Vec{0, -8} * s, 34 * s),
                     Circle(at + Vec{32, 4} * s, 26 * s),
                     RoundBox(at + Vec{0, 18} * s, 58 * s, 14 * s, 14 * s)});
  Fill(c, Around(at, 90 * s), cloud, Solid(WithAlpha(kWhite, 0.9f)));
}

std::vector<Element> SampleBackgrounds() {
  return {
      Background("Blue Sky^20", Rgb(120, 190, 245), Rgb(215, 238, 255),
                 [](Canvas& c) {
                   Cloud(c, {110, 110}, 1.0f);
                   Cloud(c, {400, 70}, 0.7f);
                   Cloud(c, {430, 230}, 0.55f);
                 }),
      Background("Sunset^10", Rgb(255, 150, 110), Rgb(150, 90, 170),
                 [](Canvas& c) {
                   Fill(c, Around({256, 300}, 230), Circle({256, 300}, 200),
                        Radial({256, 300}, 200, Rgb(255, 230, 150, 0.9f), Rgb(255, 180, 120, 0.0f)),
                        1);
                   for (int i = 0; i < 4; ++i) {
                     float y = 330 + 26.0f * static_cast<float>(i);
                     Fill(c, {0, y - 6, 512, y + 6},
                          RoundBox({256, y}, 300, 3.0f + static_cast<float>(i), 3),
                          Solid(Rgb(255, 210, 170, 0.35f)));
                   }
                 }),
      Background("Mint^15", Rgb(190, 240, 215), Rgb(150, 220, 195),
                 [](Canvas& c) {
                   for (float row = 0; row < 9; ++row) {
                     for (float col = 0; col < 9; ++col) {
                       Vec at{32.0f + 64.0f * col + (static_cast<int>(row) % 2 == 0 ? 0.0f : 32.0f),
                              32.0f + 64.0f * row};
                       Fill(c, Around(at, 12), Circle(at, 9), Solid(Rgb(255, 255, 255, 0.45f)));
                     }
                   }
                 }),
      Background("Lavender^12", Rgb(215, 195, 245), Rgb(190, 170, 235),
                 [](Canvas& c) {
                   for (int i = -8; i < 9; ++i) {
                     float x = 64.0f * static_cast<float>(i);
                     Fill(c, Whole(c), Capsule({x, 0}, {x + 512, 512}, 12),
                          Solid(Rgb(255, 255, 255, 0.22f)));
                   }
                 }),
      Background("Night^5", Rgb(20, 24, 64), Rgb(60, 50, 110),
                 [](Canvas& c) {
                   Random r(7);
                   for (int i = 0; i < 40; ++i) {
                     Vec at{r.Uniform(0, 512), r.Uniform(0, 512)};
                     float s = r.Uniform(2, 7);
                     Fill(c, Around(at, s * 2), Star(at, s, s * 0.35f, 4),
                          Solid(Rgb(255, 250, 210, r.Uniform(0.5f, 1))));
                   }
                   Sdf moon = Subtract(Circle({420, 90}, 44), Circle({440, 76}, 40));
                   Fill(c, Around({420, 90}, 50), moon, Solid(Rgb(255, 240, 180)));
                 }),
      Background("Peach^15", Rgb(255, 218, 190), Rgb(255, 195, 175),
                 [](Canvas& c) {
                   for (float row = 0; row < 6; ++row) {
                     for (float col = 0; col < 6; ++col) {
                       Vec at{42.0f + 86.0f * col, 42.0f + 86.0f * row};
                       Fill(c, Around(at, 16), Heart(at, 22), Solid(Rgb(255, 160, 160, 0.35f)));
                     }
                   }
                 }),
      Background(
          "Meadow^8", Rgb(160, 215, 255), Rgb(230, 245, 255),
          [](Canvas& c) {
            Fill(c, {0, 330, 512, 512}, Ellipse({120, 560}, 330, 220), Solid(Rgb(120, 200, 110)));
            Fill(c, {0, 330, 512, 512}, Ellipse({420, 580}, 300, 230), Solid(Rgb(95, 180, 95)));
            Random r(11);
            for (int i = 0; i < 14; ++i) {
              Vec at{r.Uniform(10, 502), r.Uniform(400, 500)};
              Colour petal = i % 2 == 0 ? Rgb(255, 255, 255) : Rgb(255, 220, 90);
              Fill(c, Around(at, 9), Star(at, 7, 3.5f, 5), Solid(petal));
            }
          }),
  };
}

// Bodies share one silhouette; colours, shading and ears make the difference.
Element Body(const std::string& name, Colour base, float alpha = 1, int ears = 0) {
  return {
      name, [=](Canvas& c) {
        Colour fill = WithAlpha(base, alpha);
        Colour dark = WithAlpha(Shade(base, 0.72f), alpha);
        Colour light = WithAlpha(Shade(base, 1.45f), alpha);
        // A soft shadow on the ground.
        Fill(c, Around({256, 462}, 150, 40), Ellipse({256, 462}, 130, 22),
             Solid(Rgb(0, 0, 0, 0.18f)), 10);
        if (ears == 1) {  // pointed ears
          for (float side : {-1.0f, 1.0f}) {
            Sdf ear =
                Polygon({{256 + side * 140, 230}, {256 + side * 118, 120}, {256 + side * 60, 190}});
            Fill(c, Around({256 + side * 105, 180}, 70), ear, Solid(dark));
            Sdf inner =
                Polygon({{256 + side * 124, 214}, {256 + side * 114, 150}, {256 + side * 80, 192}});
            Fill(c, Around({256 + side * 105, 180}, 70), inner, Solid(Rgb(255, 180, 190, alpha)));
          }
        } else if (ears == 2) {  // long ears
          for (float side : {-1.0f, 1.0f}) {
            Vec at{256 + side * 62, 140};
            Fill(c, Around(at, 40, 90), Ellipse(at, 32, 86), Solid(dark));
            Fill(c, Around(at, 30, 80), Ellipse(at + Vec{0, 8}, 16, 64),
                 Solid(Rgb(255, 190, 200, alpha)));
          }
        }
        for (float side : {-1.0f, 1.0f}) {  // feet and arms under the body
          Fill(c, Around({256 + side * 66, 440}, 48, 30), Ellipse({256 + side * 66, 440}, 42, 24),
               Solid(dark));
          Fill(c, Around({256 + side * 146, 336}, 36, 48), Ellipse({256 + side * 146, 336}, 28, 40),
               Solid(dark));
        }
        Sdf body = Ellipse({256, 318}, 152, 140);
        Fill(c, Around({256, 318}, 160, 148), Outline(body, 6), Solid(dark));
        Fill(c, Around({256, 318}, 152, 140), body, Radial({206, 250}, 230, light, fill));
        Fill(c, Around({256, 372}, 96, 72), Ellipse({256, 372}, 90, 66),
             Solid(WithAlpha(Shade(base, 1.6f), alpha * 0.8f)));
      }};
}

std::vector<Element> SampleBodies() {
  return {Body("Pink^20", Rgb(255, 160, 195)),        Body("Lemon^15", Rgb(255, 220, 95)),
          Body("Sky^15", Rgb(120, 185, 250)),         Body("Lime^12", Rgb(150, 220, 120)),
          Body("Kitty^8", Rgb(245, 170, 100), 1, 1),  Body("Bunny^8", Rgb(240, 236, 246), 1, 2),
          Body("Ghost^4", Rgb(225, 225, 250), 0.75f), Body("Gold^2", Rgb(240, 190, 60), 1, 1)};
}

const Vec kLeftEye{206, 292};
const Vec kRightEye{306, 292};

void RoundEye(Canvas& c, Vec at, float look) {
  Fill(c, Around(at, 34), Ellipse(at, 26, 30), Solid(kWhite));
  Fill(c, Around(at, 34), Outline(Ellipse(at, 26, 30), 4), Solid(kInk));
  Vec pupil = at + Vec{look, 5};
  Fill(c, Around(pupil, 18), Circle(pupil, 15), Solid(kInk));
  Fill(c, Around(pupil, 8), Circle(pupil + Vec{-5, -6}, 5.5f), Solid(kWhite));
}

void ClosedEye(Canvas& c, Vec at, bool happy) {
  // Happy eyes curve up (^), sleepy ones hang down.
  if (happy) {
    Fill(c, Around(at, 30), Arc(at + Vec{0, 10}, 20, 3.6f, 5.8f, 6), Solid(kInk));
  } else {
    Fill(c, Around(at, 30), Arc(at + Vec{0, -6}, 20, 0.5f, 2.6f, 6), Solid(kInk));
  }
}

std::vector<Element> SampleEyes() {
  return {
      {"Round^30",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 3);
         RoundEye(c, kRightEye, 3);
       }},
      {"Side Eye^10",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 9);
         RoundEye(c, kRightEye, 9);
       }},
      {"Happy^20",
       [](Canvas& c) {
         ClosedEye(c, kLeftEye, true);
         ClosedEye(c, kRightEye, true);
       }},
      {"Sleepy^12",
       [](Canvas& c) {
         ClosedEye(c, kLeftEye, false);
         ClosedEye(c, kRightEye, false);
         // Two little z's drifting up.
         for (auto [at, s] : {std::pair{Vec{364, 226}, 1.0f}, {Vec{392, 196}, 0.7f}}) {
           Sdf z = Union({Capsule(at + Vec{-9, -9} * s, at + Vec{9, -9} * s, 2.2f * s),
                          Capsule(at + Vec{9, -9} * s, at + Vec{-9, 9} * s, 2.2f * s),
                          Capsule(at + Vec{-9, 9} * s, at + Vec{9, 9} * s, 2.2f * s)});
           Fill(c, Around(at, 14), z, Solid(WithAlpha(kInk, 0.7f)));
         }
       }},
      {"Wink^10",
       [](Canvas& c) {
         RoundEye(c, kLeftEye, 3);
         ClosedEye(c, kRightEye, true);
       }},
      {"Sparkly^6",
       [](Canvas& c) {
         for (Vec at : {kLeftEye, kRightEye}) {
           Fill(c, Around(at, 34), Ellipse(at, 24, 29),
                Linear(at + Vec{0, -29}, at + Vec{0, 29}, Rgb(40, 30, 70), Rgb(120, 80, 200)));
           Fill(c, Around(at, 12), Circle(at + Vec{-8, -10}, 8), Solid(kWhite));
           Fill(c, Around(at + Vec{8, 12}, 6), Circle(at + Vec{8, 12}, 4), Solid(kWhite));
         }
       }},
      {"Hearts^4",
       [](Canvas& c) {
         for (Vec at : {kLeftEye, kRightEye}) {
           Fill(c, Around(at, 34), Heart(at, 46), Solid(Rgb(240, 60, 110)));
           Fill(c, Around(at, 10), Circle(at + Vec{-8, -8}, 4), Solid(kWhite));
         }
       }},
  };
}

const Vec kMouth{256, 350};

std::vector<Element> SampleMouths() {
  auto smile = [](Canvas& c) {
    Fill(c, Around(kMouth, 40), Arc(kMouth + Vec{0, -12}, 24, 0.5f, 2.65f, 5), Solid(kInk));
  };
  return {
      {"Smile^30", smile},
      {"Open^15",
       [](Canvas& c) {
         Sdf mouth = Intersect(Ellipse(kMouth, 26, 24), RoundBox(kMouth + Vec{0, 20}, 40, 20, 0));
         Fill(c, Around(kMouth, 30), mouth, Solid(Rgb(120, 30, 50)));
         Fill(c, Around(kMouth, 30), Intersect(mouth, Ellipse(kMouth + Vec{0, 20}, 14, 9)),
              Solid(Rgb(255, 120, 140)));
         Fill(c, Around(kMouth, 32), Outline(mouth, 4), Solid(kInk));
       }},
      {"Cat^15",
       [](Canvas& c) {
         Fill(c, Around(kMouth, 40),
              Union({Arc(kMouth + Vec{-12, -2}, 12, 0.2f, 2.9f, 5),
                     Arc(kMouth + Vec{12, -2}, 12, 0.2f, 2.9f, 5)}),
              Solid(kInk));
       }},
      {"Tongue^10",
       [=](Canvas& c) {
         Fill(c, Around(kMouth + Vec{6, 18}, 16),
              Intersect(Ellipse(kMouth + Vec{6, 14}, 11, 16),
                        RoundBox(kMouth + Vec{6, 30}, 20, 20, 0)),
              Solid(Rgb(255, 110, 135)));
         smile(c);
       }},
      {"Surprised^8",
       [](Canvas& c) {
         Fill(c, Around(kMouth, 20), Ellipse(kMouth + Vec{0, 4}, 11, 15), Solid(Rgb(120, 30, 50)));
         Fill(c, Around(kMouth, 22), Outline(Ellipse(kMouth + Vec{0, 4}, 11, 15), 4), Solid(kInk));
       }},
      {"Fangs^5",
       [=](Canvas& c) {
         smile(c);
         for (float side : {-1.0f, 1.0f}) {
           Vec at = kMouth + Vec{side * 12, 9};
           Fill(c, Around(at, 10), Polygon({at + Vec{-5, -1}, at + Vec{5, -1}, at + Vec{0, 10}}),
                Solid(kWhite));
         }
       }},
  };
}

std::vector<Element> SampleHats() {
  return {
      {"None^30", [](Canvas&) {}},
      {"Party^12",
       [](Canvas& c) {
         Sdf cone = Polygon({{256, 60}, {310, 196}, {202, 196}});
         Fill(c, {190, 50, 320, 200}, cone, [](Vec p) {
           bool stripe = static_cast<int>(std::floor((p.y + p.x * 0.5f) / 22)) % 2 == 0;
           return stripe ? Rgb(255, 110, 150) : Rgb(110, 200, 255);
         });
         Fill(c, {190, 50, 320, 204}, Outline(cone, 4), Solid(kInk));
         Fill(c, Around({256, 58}, 20), Circle({256, 58}, 16), Solid(Rgb(255, 230, 90)));
       }},
      {"Crown^5",
       [](Canvas& c) {
         Sdf crown = Polygon(
             {{186, 196}, {180, 112}, {218, 150}, {256, 96}, {294, 150}, {332, 112}, {326, 196}});
         Fill(c, {170, 90, 340, 200}, crown,
              Linear({0, 100}, {0, 196}, Rgb(255, 235, 120), Rgb(230, 160, 30)));
         Fill(c, {170, 90, 340, 204}, Outline(crown, 4), Solid(Rgb(160, 100, 20)));
         Fill(c, Around({256, 172}, 14), Circle({256, 172}, 11), Solid(Rgb(230, 40, 90)));
         Fill(c, Around({212, 176}, 10), Circle({212, 176}, 7), Solid(Rgb(60, 140, 240)));
         Fill(c, Around({300, 176}, 10), Circle({300, 176}, 7), Solid(Rgb(60, 200, 120)));
       }},
      {"Beanie^12",
       [](Canvas& c) {
         Sdf cap = Intersect(Ellipse({256, 196}, 118, 96), RoundBox({256, 150}, 130, 50, 0));
         Fill(c, {130, 90, 382, 200}, cap,
              Radial({220, 130}, 160, Rgb(120, 220, 200), Rgb(40, 150, 140)));
         Fill(c, {120, 170, 392, 220}, RoundBox({256, 196}, 124, 18, 14), Solid(Rgb(30, 120, 115)));
         Fill(c, Around({256, 96}, 26), Circle({256, 94}, 20), Solid(Rgb(255, 250, 240)));
       }},
      {"Bow^10",
       [](Canvas& c) {
         Vec at{330, 196};
         Sdf bow = Union({Polygon({at, at + Vec{-44, -30}, at + Vec{-40, 28}}),
                          Polygon({at, at + Vec{44, -30}, at + Vec{40, 28}})});
         Fill(c, Around(at, 50), bow, Solid(Rgb(240, 70, 120)));
         Fill(c, Around(at, 52), Outline(bow, 3), Solid(Rgb(150, 30, 70)));
         Fill(c, Around(at, 14), Circle(at, 11), Solid(Rgb(255, 120, 160)));
       }},
      {"Top Hat^6",
       [](Canvas& c) {
         Fill(c, {140, 170, 372, 210}, RoundBox({256, 190}, 106, 12, 10), Solid(Rgb(40, 36, 48)));
         Fill(c, {180, 60, 332, 190}, RoundBox({256, 124}, 66, 64, 6),
              Linear({200, 0}, {320, 0}, Rgb(70, 64, 84), Rgb(30, 28, 38)));
         Fill(c, {180, 150, 332, 180}, RoundBox({256, 166}, 66, 11, 0), Solid(Rgb(200, 60, 80)));
       }},
      {"Flower^10",
       [](Canvas& c) {
         Vec at{318, 186};
         for (int i = 0; i < 6; ++i) {
           float a = 1.0471976f * static_cast<float>(i);
           Vec petal = at + Vec{std::cos(a), std::sin(a)} * 20;
           Fill(c, Around(petal, 18), Circle(petal, 15), Solid(Rgb(255, 255, 255)));
         }
         Fill(c, Around(at, 16), Circle(at, 12), Solid(Rgb(255, 200, 60)));
       }},
  };
}

// Drawn over everything and left out of the identity: a finishing touch.
std::vector<Element> SampleSparkles() {
  return {
      {"None^40", [](Canvas&) {}},
      {"Blush^25",
       [](Canvas& c) {
         for (float side : {-1.0f, 1.0f}) {
           Vec at{256 + side * 92, 340};
           Fill(c, Around(at, 34, 24), Ellipse(at, 22, 13), Solid(Rgb(255, 110, 140, 0.55f)), 5);
         }
       }},
      {"Stars^10",
       [](Canvas& c) {
         for (Vec at : {Vec{92, 150}, Vec{430, 180}, Vec{400, 96}, Vec{120, 400}}) {
           Fill(c, Around(at, 24), Star(at, 18, 5, 4), Solid(Rgb(255, 240, 120)));
         }
       }},
      {"Hearts^8",
       [](Canvas& c) {
         for (Vec at : {Vec{96, 200}, Vec{424, 140}, Vec{440, 300}}) {
           Fill(c, Around(at, 24), Heart(at, 30), Solid(Rgb(255, 90, 130, 0.9f)));
         }
       }},
      {"Bubbles^6",
       [](Canvas& c) {
         for (auto [at, r] : {std::pair{Vec{90, 260}, 16.0f},
                              {Vec{110, 210}, 10.0f},
                              {Vec{420, 250}, 20.0f},
                              {Vec{440, 190}, 9.0f}}) {
           Fill(c, Around(at, r + 4), Circle(at, r), Solid(Rgb(200, 240, 255, 0.3f)));
           Fill(c, Around(at, r + 4), Outline(Circle(at, r), 3), Solid(Rgb(255, 255, 255, 0.9f)));
         }
       }},
  };
}

bool MakeSample(const fs::path& layers_dir) {
  return WriteLayer(layers_dir, "background", SampleBackgrounds(), 512) &&
         WriteLayer(layers_dir, "body", SampleBodies(), 512) &&
         WriteLayer(layers_dir, "eyes", SampleEyes(), 512) &&
         WriteLayer(layers_dir, "mouth", SampleMouths(), 512) &&
         WriteLayer(layers_dir, "hat", SampleHats(), 512) &&
         WriteLayer(layers_dir, "sparkle", SampleSparkles(), 512);
}

// ---------------------------------------------------------------------------------------
// The bench collection: 6 layers x 8 elements of art-like content at any size.

const char* const kBenchLayers[6] = {"backdrop", "shapes", "strokes", "pattern", "detail", "glow"};
const int kBenchWeights[8] = {1, 2, 3, 5, 8, 13, 21, 34};

float Px(float unit, int size) { return unit * static_cast<float>(size); }

void BenchBackdrop(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  Colour a = Shade(r.Vivid(), 0.6f), b = Shade(r.Vivid(), 0.9f);
  Fill(
      c, Whole(c), [](Vec) { return -1e9f; }, Linear({0, 0}, {s * r.Uniform(0.3f, 1), s}, a, b));
  for (int i = 0; i < 4; ++i) {
    Vec at{r.Uniform(0, s), r.Uniform(0, s)};
    float rad = s * r.Uniform(0.15f, 0.4f);
    Fill(c, Around(at, rad), Circle(at, rad * 0.6f), Solid(WithAlpha(r.Vivid(), 0.25f)),
         rad * 0.4f);
  }
  c.Grain(r.Next(), 0.015f);
}

void BenchShapes(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  int count = r.Int(2, 4);
  for (int i = 0; i < count; ++i) {
    Vec at{r.Uniform(0.2f, 0.8f) * s, r.Uniform(0.2f, 0.8f) * s};
    float rx = Px(r.Uniform(0.08f, 0.22f), n), ry = Px(r.Uniform(0.08f, 0.22f), n);
    Sdf shape;
    switch (r.Int(0, 2)) {
      case 0:
        shape = Ellipse(at, rx, ry);
        break;
      case 1:
        shape = RoundBox(at, rx, ry, std::min(rx, ry) * r.Uniform(0.1f, 0.6f));
        break;
      default:
        shape = Star(at, rx, rx * r.Uniform(0.45f, 0.7f), r.Int(5, 8), r.Uniform(0, 1));
        break;
    }
    Colour top = r.Vivid(), bottom = Shade(r.Vivid(), 0.7f);
    Fill(c, Around(at, std::max(rx, ry) + 2), shape,
         Linear(at + Vec{0, -ry}, at + Vec{0, ry}, top, bottom));
    Fill(c, Around(at, std::max(rx, ry) + 6), Outline(shape, Px(0.006f, n) + 1),
         Solid(Shade(top, 0.4f)));
  }
}

void BenchStrokes(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  int count = r.Int(3, 6);
  for (int i = 0; i < count; ++i) {
    // A wavy polyline of capsules.
    Vec p{r.Uniform(0.05f, 0.95f) * s, r.Uniform(0.05f, 0.95f) * s};
    float heading = r.Uniform(0, 6.283f);
    float width = Px(r.Uniform(0.004f, 0.02f), n) + 1;
    Colour colour = WithAlpha(r.Vivid(), r.Uniform(0.7f, 1));
    std::vector<Sdf> parts;
    Box box{p.x, p.y, p.x, p.y};
    for (int k = 0; k < 16; ++k) {
      heading += r.Uniform(-0.5f, 0.5f);
      Vec q = p + Vec{std::cos(heading), std::sin(heading)} * Px(0.03f, n);
      parts.push_back(Capsule(p, q, width / 2));
      box = {std::min(box.x0, q.x), std::min(box.y0, q.y), std::max(box.x1, q.x),
             std::max(box.y1, q.y)};
      p = q;
    }
    Fill(c, {box.x0 - width, box.y0 - width, box.x1 + width, box.y1 + width},
         Union(std::move(parts)), Solid(colour));
  }
}

void BenchPattern(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  // A halftone patch: a grid of dots whose size falls off from a centre.
  Vec centre{r.Uniform(0.25f, 0.75f) * s, r.Uniform(0.25f, 0.75f) * s};
  float reach = s * r.Uniform(0.2f, 0.35f);
  float step = Px(r.Uniform(0.02f, 0.035f), n);
  Colour colour = WithAlpha(r.Vivid(), r.Uniform(0.6f, 0.95f));
  for (float y = centre.y - reach; y <= centre.y + reach; y += step) {
    for (float x = centre.x - reach; x <= centre.x + reach; x += step) {
      float t = 1 - Length(Vec{x, y} - centre) / reach;
      if (t <= 0.05f) continue;
      float rad = step * 0.45f * t;
      Fill(c, Around({x, y}, rad + 1), Circle({x, y}, rad), Solid(colour));
    }
  }
}

void BenchDetail(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  int count = r.Int(4, 7);
  for (int i = 0; i < count; ++i) {
    Vec at{r.Uniform(0.1f, 0.9f) * s, r.Uniform(0.1f, 0.9f) * s};
    float rad = Px(r.Uniform(0.02f, 0.06f), n) + 2;
    Colour inner = Shade(r.Vivid(), 1.3f), outer = r.Vivid();
    Sdf shape = r.Int(0, 1) == 0 ? Circle(at, rad) : Heart(at, rad * 1.8f);
    Fill(c, Around(at, rad * 1.3f + 2), shape,
         Radial(at + Vec{-rad * 0.3f, -rad * 0.3f}, rad * 1.4f, inner, outer));
    Fill(c, Around(at, rad * 1.3f + 4), Outline(shape, Px(0.003f, n) + 1),
         Solid(Shade(outer, 0.35f)));
  }
}

void BenchGlow(Canvas& c, Random& r) {
  int n = c.size();
  float s = static_cast<float>(n);
  int count = r.Int(2, 4);
  for (int i = 0; i < count; ++i) {
    Vec at{r.Uniform(0.1f, 0.9f) * s, r.Uniform(0.1f, 0.9f) * s};
    float rad = Px(r.Uniform(0.03f, 0.08f), n) + 2;
    Fill(c, Around(at, rad * 3), Circle(at, rad), Solid(WithAlpha(Shade(r.Vivid(), 1.4f), 0.5f)),
         rad * 1.5f);
    Fill(c, Around(at, rad), Star(at, rad * 0.8f, rad * 0.15f, 4),
         Solid(Rgb(255, 255, 240, 0.95f)));
  }
}

bool MakeBench(const fs::path& layers_dir, int size) {
  using Painter = void (*)(Canvas&, Random&);
  const Painter painters[6] = {BenchBackdrop, BenchShapes, BenchStrokes,
                               BenchPattern,  BenchDetail, BenchGlow};
  for (int layer = 0; layer < 6; ++layer) {
    std::vector<Element> elements;
    for (int e = 0; e < 8; ++e) {
      // Seeded by layer and element only, so the art does not depend on the size's rounding.
      uint64_t seed = 1000 * static_cast<uint64_t>(layer) + static_cast<uint64_t>(e);
      Painter paint = painters[layer];
      elements.push_back({std::string(kBenchLayers[layer]) + "-" + std::to_string(e + 1) + "^" +
                              std::to_string(kBenchWeights[e]),
                          [paint, seed](Canvas& c) {
                            Random r(seed);
                            paint(c, r);
                          },
                          layer == 0});
    }
    if (!WriteLayer(layers_dir, kBenchLayers[layer], elements, size)) return false;
  }
  return true;
}

void PrintBenchConfig(int size, int compression_level, bool gif, bool json) {
  std::printf("{\n");
  std::printf("  \"layers_directory\": \"./layers\",\n");
  std::printf("  \"output_directory\": \"./out\",\n");
  std::printf("  \"delimitter\": \"^\",\n");
  std::printf("  \"gif\": { \"export\": %s, \"repeat\": 0, \"delay\": 40 },\n",
              gif ? "true" : "false");
  std::printf(
      "  \"artwork\": { \"prefix\": \"bench\", \"width\": %d, \"height\": %d, "
      "\"compression_level\": %d, \"background\": \"#202830\" },\n",
      size, size, compression_level);
  std::printf("  \"layers\": [\n");
  for (int i = 0; i < 6; ++i) {
    std::printf("    { \"name\": \"%s\", \"opacity\": %s, \"by_pass_dna\": false }%s\n",
                kBenchLayers[i], i == 5 ? "80" : "100", i < 5 ? "," : "");
  }
  std::printf("  ],\n");
  std::printf(
      "  \"Metadata\": { \"export\": %s, \"network\": \"eth\", "
      "\"description\": \"Benchmark collection\", \"base_url\": \"ipfs://bench\" }\n",
      json ? "true" : "false");
  std::printf("}\n");
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_layers sample <layers_dir>\n"
               "       make_layers bench <layers_dir> <size>\n"
               "       make_layers bench-config <size> <compression_level> <gif 0|1> <json 0|1>\n");
  return 2;
}

bool ParseInt(const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < lo || value > hi) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  if (mode == "sample" && argc == 3) return MakeSample(argv[2]) ? 0 : 1;
  int size = 0;
  if (mode == "bench" && argc == 4 && ParseInt(argv[3], 16, 8192, size)) {
    return MakeBench(argv[2], size) ? 0 : 1;
  }
  int level = 0, gif = 0, json = 0;
  if (mode == "bench-config" && argc == 6 && ParseInt(argv[2], 16, 8192, size) &&
      ParseInt(argv[3], 0, 3, level) && ParseInt(argv[4], 0, 1, gif) &&
      ParseInt(argv[5], 0, 1, json)) {
    PrintBenchConfig(size, level, gif == 1, json == 1);
    return 0;
  }
  return Usage();
}
