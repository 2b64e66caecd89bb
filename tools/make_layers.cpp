// make_layers: draws deterministic layer sets as PNG files, for the sample workspace and
// for the whole-run benchmark.
//
//   make_layers sample <layers_dir>
//       a small collection of cute creatures at 512 x 512: background, body, eyes, mouth,
//       hat and a "sparkle" layer that is drawn but left out of the DNA identity (drawn by
//       the library's sample/creatures, as `tessellor init --sample` draws them).
//   make_layers bench <layers_dir> <size>
//       6 layers x 8 elements of art-like content at <size> x <size>: an opaque, grainy
//       backdrop and mostly transparent upper layers (shapes, gradients, strokes, dots).
//   make_layers bench-config <size> <compression_level> <gif 0|1> <json 0|1>
//       prints a config.json for the bench layer set to standard output.
//
// Everything is drawn with the library's sample/drawing: signed distance functions and one
// pixel of anti-aliasing, in premultiplied floating point, stored as straight 8-bit samples.
// The same arguments always give the same bytes: the only randomness is a fixed-seed
// generator.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "sample/creatures.hpp"
#include "sample/drawing.hpp"

namespace {

using namespace tessellor::sample;  // NOLINT: the drawing vocabulary, in this program only
using tessellor::Folder;
using tessellor::Result;
using tessellor::Status;

// The layers folder, made with its parents when missing; prints the failure.
Result<Folder> MakeLayersFolder(const std::string& path) {
  Result<Folder> folder = Folder::Make(path);
  if (!folder.ok()) std::fprintf(stderr, "make_layers: %s\n", folder.message().c_str());
  return folder;
}

bool Reported(const Status& status) {
  if (!status.ok()) std::fprintf(stderr, "make_layers: %s\n", status.message().c_str());
  return status.ok();
}

bool MakeSample(const std::string& layers_dir) {
  Result<Folder> layers = MakeLayersFolder(layers_dir);
  return layers.ok() && Reported(WriteCreatureLayers(*layers));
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

bool MakeBench(const std::string& layers_dir, int size) {
  Result<Folder> layers = MakeLayersFolder(layers_dir);
  if (!layers.ok()) return false;
  using Painter = void (*)(Canvas&, Random&);
  const Painter painters[6] = {BenchBackdrop, BenchShapes, BenchStrokes,
                               BenchPattern,  BenchDetail, BenchGlow};
  for (int layer = 0; layer < 6; ++layer) {
    DrawnLayer drawn{kBenchLayers[layer], {}};
    for (int e = 0; e < 8; ++e) {
      // Seeded by layer and element only, so the art does not depend on the size's rounding.
      uint64_t seed = 1000 * static_cast<uint64_t>(layer) + static_cast<uint64_t>(e);
      Painter paint = painters[layer];
      drawn.elements.push_back({std::string(kBenchLayers[layer]) + "-" + std::to_string(e + 1) +
                                    "^" + std::to_string(kBenchWeights[e]),
                                [paint, seed](Canvas& c) {
                                  Random r(seed);
                                  paint(c, r);
                                },
                                layer == 0});
    }
    if (!Reported(WriteDrawnLayer(*layers, drawn, size))) return false;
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
