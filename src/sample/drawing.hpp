// Drawing layer pictures from code: colours, a square canvas in premultiplied floats, shapes
// as signed distance functions with one pixel of anti-aliasing, a fixed-seed generator, and
// the PNG files of a drawn layer. The sample creatures and the benchmark's layer sets use it.
//
// The same drawing always gives the same bytes: the only randomness is the fixed-seed
// generator below, portable across standard libraries.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"

namespace tessellor::sample {

// ---------------------------------------------------------------------------------------
// Colours, canvas and compositing

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;  // straight, 0..1
};

Colour Rgb(int r, int g, int b, float a = 1.0f);
Colour Mix(const Colour& x, const Colour& y, float t);
// Below 1 darker, above 1 lighter (towards white).
Colour Shade(const Colour& c, float factor);
Colour WithAlpha(Colour c, float a);

// A square picture in premultiplied RGBA floats, transparent at first.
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
  std::vector<uint8_t> Pixels(bool opaque) const;

 private:
  int size_;
  std::vector<float> px_;
};

// ---------------------------------------------------------------------------------------
// Random numbers and hashing: fixed, portable, no library generator whose output could
// differ between standard libraries.

uint64_t SplitMix(uint64_t x);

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
  // A saturated colour from a random hue, so shapes read as art rather than noise.
  Colour Vivid(float alpha = 1);

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------------------
// Shapes as signed distance functions, in pixels: negative inside, positive outside.

struct Vec {
  float x = 0, y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
inline float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline float Length(Vec a) { return std::sqrt(Dot(a, a)); }

using Sdf = std::function<float(Vec)>;
using Paint = std::function<Colour(Vec)>;

struct Box {
  float x0, y0, x1, y1;
};

Sdf Circle(Vec c, float r);
// Distance to an ellipse, first-order: the implicit function over its gradient length.
Sdf Ellipse(Vec c, float rx, float ry);
Sdf RoundBox(Vec c, float hx, float hy, float radius);
// A stroke from a to b with round caps.
Sdf Capsule(Vec a, Vec b, float r);
// Exact distance to a simple polygon (winding by crossings).
Sdf Polygon(std::vector<Vec> v);
Sdf Union(std::vector<Sdf> parts);
Sdf Intersect(Sdf a, Sdf b);
Sdf Subtract(Sdf a, Sdf b);
// The outline of a shape, `width` wide, centred on its edge.
Sdf Outline(Sdf a, float width);
// An arc of a circle as a stroke, from angle a0 to a1 (radians, y downwards).
Sdf Arc(Vec c, float r, float a0, float a1, float width);
Sdf Heart(Vec c, float s);
// A star with `points` tips between radii r_in and r_out.
Sdf Star(Vec c, float r_out, float r_in, int points, float turn = 0);

Paint Solid(Colour c);
Paint Linear(Vec a, Vec b, Colour ca, Colour cb);
Paint Radial(Vec c, float r, Colour inner, Colour outer);

// Draws `shape` filled with `paint` inside `box`. `feather` widens the anti-aliased edge
// (1 = one pixel; larger values give soft shadows and glows).
void Fill(Canvas& canvas, const Box& box, const Sdf& shape, const Paint& paint, float feather = 1);

Box Around(Vec c, float rx, float ry);
Box Around(Vec c, float r);
Box Whole(const Canvas& canvas);

// ---------------------------------------------------------------------------------------
// Layer files

// The PNG file of `canvas` (8-bit RGB when `opaque`, RGBA otherwise) from libspng's encoder
// at its default settings. The failure's text is the encoder's.
Result<std::string> EncodePng(const Canvas& canvas, bool opaque);

// One element of a drawn layer: its file name without ".png" and how to draw it.
struct DrawnElement {
  std::string name;
  std::function<void(Canvas&)> draw;
  bool opaque = false;
};

struct DrawnLayer {
  std::string name;  // the layer's folder
  std::vector<DrawnElement> elements;
};

// Draws every element of `layer` on a `size` x `size` canvas and writes it as
// "<name>.png" in the sub-folder `layer.name` of `layers` (made when missing), each file
// written aside and renamed into place. Stops at the first failure, naming the file.
Status WriteDrawnLayer(const Folder& layers, const DrawnLayer& layer, int size);

}  // namespace tessellor::sample
