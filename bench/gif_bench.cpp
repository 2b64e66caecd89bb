// The animated frame's cost at 1000 x 1000 with art-like content: compositing and nearest
// colour (remembered and accelerated, beside the plain 256-entry search), the LZW stream,
// and a six-frame file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/frame.hpp"
#include "imaging/gif_writer.hpp"
#include "imaging/palette.hpp"

namespace tessellor::imaging {
namespace {

constexpr uint32_t kSize = 1000;

// A layer like those artists draw: a diagonal gradient backdrop with a transparent margin,
// anti-aliased discs and rings in several colours, and a soft shadow. `seed` varies it.
Picture ArtLayer(uint32_t seed) {
  Picture picture;
  picture.width = kSize;
  picture.height = kSize;
  picture.rgba8.assign(size_t{kSize} * kSize * 4, 0);
  std::mt19937 rng(seed);
  auto put = [&](uint32_t x, uint32_t y, double r, double g, double b, double a) {
    uint8_t* p = &picture.rgba8[(size_t{y} * kSize + x) * 4];
    // Straight-alpha "over" onto what is already there, rounded to 8 bits.
    const double da = p[3] / 255.0, oa = a + da * (1 - a);
    if (oa <= 0) return;
    const double cr = (r * a + p[0] / 255.0 * da * (1 - a)) / oa;
    const double cg = (g * a + p[1] / 255.0 * da * (1 - a)) / oa;
    const double cb = (b * a + p[2] / 255.0 * da * (1 - a)) / oa;
    p[0] = static_cast<uint8_t>(std::lround(cr * 255));
    p[1] = static_cast<uint8_t>(std::lround(cg * 255));
    p[2] = static_cast<uint8_t>(std::lround(cb * 255));
    p[3] = static_cast<uint8_t>(std::lround(oa * 255));
  };
  const double hue = (seed % 7) / 7.0;
  for (uint32_t y = 100; y < kSize - 100; ++y) {
    for (uint32_t x = 100; x < kSize - 100; ++x) {
      const double t = (x + y - 200) / (2.0 * (kSize - 200));
      put(x, y, 0.2 + 0.6 * t, 0.3 + 0.4 * hue, 0.8 - 0.5 * t, 1.0);
    }
  }
  for (int shape = 0; shape < 12; ++shape) {
    const double cx = static_cast<double>(150 + rng() % 700);
    const double cy = static_cast<double>(150 + rng() % 700);
    const double radius = static_cast<double>(30 + rng() % 150),
                 ring = (shape % 3 == 0) ? 12.0 : 1e9;
    const double r = static_cast<double>(rng() % 256) / 255.0;
    const double g = static_cast<double>(rng() % 256) / 255.0;
    const double b = static_cast<double>(rng() % 256) / 255.0;
    const auto x_lo = static_cast<uint32_t>(std::max(0.0, cx - radius - 2));
    const auto x_hi = static_cast<uint32_t>(std::min<double>(kSize, cx + radius + 2));
    const auto y_lo = static_cast<uint32_t>(std::max(0.0, cy - radius - 2));
    const auto y_hi = static_cast<uint32_t>(std::min<double>(kSize, cy + radius + 2));
    for (uint32_t y = y_lo; y < y_hi; ++y) {
      for (uint32_t x = x_lo; x < x_hi; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        double coverage = std::clamp(radius - d + 0.5, 0.0, 1.0);
        if (ring < 1e8)
          coverage = std::min(coverage, std::clamp(d - (radius - ring) + 0.5, 0.0, 1.0));
        if (coverage > 0) put(x, y, r, g, b, coverage * (shape % 4 == 1 ? 0.5 : 1.0));
      }
    }
  }
  return picture;
}

// The frame by the plain rule: every pixel composited and searched over all 256 entries.
void RenderFramePlain(Frame& frame, const Picture& picture, uint8_t mask) {
  frame.indices.assign(size_t{frame.width} * frame.height, 0);
  const uint32_t ma = mask * 257u;
  if (ma == 0) return;
  for (uint32_t y = 0; y < std::min(frame.height, picture.height); ++y) {
    for (uint32_t x = 0; x < std::min(frame.width, picture.width); ++x) {
      const uint8_t* p = &picture.rgba8[(size_t{y} * picture.width + x) * 4];
      const uint32_t sa = p[3] * 257u, f = 65535 - sa * ma / 65535;
      auto out = [&](uint32_t c) { return (c * 257u * p[3] / 255u) * ma / 65535; };
      frame.indices[size_t{y} * frame.width + x] =
          PlainNearestPaletteIndex(out(p[0]), out(p[1]), out(p[2]), (65535 * f + sa * ma) / 65535);
    }
  }
}

// The same layer with a little grain (+-3 on every colour of every covered pixel), so
// almost every pixel is a colour of its own: the hard case for remembering answers.
Picture GrainyLayer() {
  Picture picture = ArtLayer(1);
  std::mt19937 rng(99);
  for (size_t p = 0; p < picture.rgba8.size(); p += 4) {
    if (picture.rgba8[p + 3] == 0) continue;
    for (size_t c = 0; c < 3; ++c) {
      const int v = picture.rgba8[p + c] + static_cast<int>(rng() % 7) - 3;
      picture.rgba8[p + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return picture;
}

const Picture& Layer(uint32_t seed) {
  static std::vector<Picture> layers = [] {
    std::vector<Picture> all;
    for (uint32_t s = 0; s < 6; ++s) all.push_back(ArtLayer(s + 1));
    return all;
  }();
  return layers[seed];
}

Frame NewFrame() {
  Frame frame;
  frame.width = kSize;
  frame.height = kSize;
  return frame;
}

const Picture& Grainy() {
  static const Picture picture = GrainyLayer();
  return picture;
}

// Composite and nearest colour of one frame; range(1) = 1 uses the grainy layer.
void BM_RenderFrame(benchmark::State& state) {
  const auto mask = static_cast<uint8_t>(state.range(0));
  const Picture& layer = state.range(1) ? Grainy() : Layer(0);
  Frame frame = NewFrame();
  for (auto _ : state) {
    RenderFrame(frame, layer, mask);
    benchmark::DoNotOptimize(frame.indices.data());
  }
}
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"mask", "grainy"})
    ->Args({255, 0})
    ->Args({191, 0})
    ->Args({255, 1})
    ->Unit(benchmark::kMillisecond);

void BM_RenderFramePlainSearch(benchmark::State& state) {
  const Picture& layer = state.range(0) ? Grainy() : Layer(0);
  Frame frame = NewFrame();
  for (auto _ : state) {
    RenderFramePlain(frame, layer, 255);
    benchmark::DoNotOptimize(frame.indices.data());
  }
}
BENCHMARK(BM_RenderFramePlainSearch)
    ->ArgName("grainy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// One search without any remembering: the accelerated scan against the full scan.
void BM_NearestPaletteIndex(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<uint32_t> colours(3 * 4096);
  for (auto& c : colours) c = rng() & 0xFFFF;
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t* c = &colours[3 * (i++ & 4095)];
    benchmark::DoNotOptimize(state.range(0) ? NearestPaletteIndex(c[0], c[1], c[2], 65535)
                                            : PlainNearestPaletteIndex(c[0], c[1], c[2], 65535));
  }
}
BENCHMARK(BM_NearestPaletteIndex)->ArgName("accelerated")->Arg(1)->Arg(0);

void BM_LzwFrame(benchmark::State& state) {
  Frame frame = NewFrame();
  RenderFrame(frame, state.range(0) ? Grainy() : Layer(0), 255);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    AppendLzwImageData(frame.indices, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_LzwFrame)->ArgName("grainy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Composite, nearest colour and LZW of one frame.
void BM_OneFrameTotal(benchmark::State& state) {
  Frame frame = NewFrame();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    RenderFrame(frame, Layer(0), 255);
    out.clear();
    AppendLzwImageData(frame.indices, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OneFrameTotal)->Unit(benchmark::kMillisecond);

// Six layers rendered and encoded into one file (no decoding, no file system).
void BM_SixFrameGif(benchmark::State& state) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    Animation animation;
    animation.x1 = kSize;
    animation.y1 = kSize;
    for (uint32_t s = 0; s < 6; ++s) {
      Frame frame = NewFrame();
      RenderFrame(frame, Layer(s), static_cast<uint8_t>(255 - 20 * s));
      animation.frames.push_back(std::move(frame));
      animation.delays.push_back(50);
      animation.disposals.push_back(3);
    }
    benchmark::DoNotOptimize(EncodeGif(animation, out));
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SixFrameGif)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessellor::imaging
