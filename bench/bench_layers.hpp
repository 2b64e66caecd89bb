// Art-like layer pictures for the benchmarks: one opaque grainy gradient and mostly
// transparent layers of anti-aliased discs and bars, deterministic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/picture.hpp"

namespace tessellor::imaging::bench {

constexpr uint32_t kSide = 1000;
constexpr int kLayers = 6;

// A premultiplied layer canvas: layer 0 an opaque grainy gradient, the others discs and
// bars with soft (anti-aliased) edges over full transparency.
inline Canvas MakeLayer(int index) {
  Canvas canvas;
  canvas.width = kSide;
  canvas.height = kSide;
  canvas.rgba.assign(size_t{kSide} * kSide * 4, 0);
  std::mt19937 rng(static_cast<uint32_t>(index) * 7919u + 1);
  if (index == 0) {
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        uint8_t* p = &canvas.rgba[(size_t{y} * kSide + x) * 4];
        const int grain = static_cast<int>(rng() % 9) - 4;
        p[0] = static_cast<uint8_t>(std::clamp(40 + static_cast<int>(x / 8) + grain, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(90 + static_cast<int>(y / 10) + grain, 0, 255));
        p[2] =
            static_cast<uint8_t>(std::clamp(160 - static_cast<int>((x + y) / 16) + grain, 0, 255));
        p[3] = 255;
      }
    }
    return canvas;
  }
  const int shapes = 3 + index;
  for (int s = 0; s < shapes; ++s) {
    const double cx = static_cast<double>(rng() % kSide), cy = static_cast<double>(rng() % kSide),
                 radius = static_cast<double>(30 + rng() % 120);
    const uint8_t colour[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                               static_cast<uint8_t>(rng())};
    const bool bar = s % 3 == 2;
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        double distance;
        if (bar) {
          distance = std::max(std::abs(x - cx) - radius * 2, std::abs(y - cy) - radius / 4);
        } else {
          distance = std::hypot(x - cx, y - cy) - radius;
        }
        const double coverage = std::clamp(0.5 - distance / 1.5, 0.0, 1.0);
        if (coverage <= 0) continue;
        uint8_t* p = &canvas.rgba[(size_t{y} * kSide + x) * 4];
        const double shade = 0.75 + 0.25 * std::sin((x + y) * 0.02);
        const uint32_t a = static_cast<uint32_t>(coverage * 255 + 0.5);
        // Source-over of the shape onto what the layer already holds (premultiplied).
        for (int c = 0; c < 3; ++c) {
          const uint32_t src = static_cast<uint32_t>(colour[c] * shade) * a / 255;
          p[c] = static_cast<uint8_t>(src + p[c] * (255 - a) / 255);
        }
        p[3] = static_cast<uint8_t>(a + p[3] * (255 - a) / 255);
      }
    }
  }
  return canvas;
}

}  // namespace tessellor::imaging::bench
