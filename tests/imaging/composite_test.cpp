#include "imaging/composite.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "imaging/cpu_dispatch.hpp"
#include "support/canvas.hpp"

namespace tessellor::imaging {
namespace {

// The rule written out for one 8-bit straight source component: widen, premultiply,
// composite in 16 bits, keep the high byte.
uint32_t Expected8(uint32_t d, uint32_t s, uint32_t sa, uint32_t m) {
  const uint32_t s16 = (257 * s * (257 * sa)) / 65535;
  return CompositeComponent16(257 * d, s16, 257 * sa, 257 * m) >> 8;
}

uint32_t ExpectedAlpha8(uint32_t da, uint32_t sa, uint32_t m) {
  return CompositeComponent16(257 * da, 257 * sa, 257 * sa, 257 * m) >> 8;
}

Picture Picture8(uint32_t width, uint32_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba8.assign(size_t{width} * height * 4, 0);
  return p;
}

using test_support::MakeCanvas;

// The sweep below takes the (source colour, source alpha) pairs k * kPairStride modulo
// 65536 for consecutive k, kSweepWidth of them per coverage. The release build goes
// through all 2^32 cases (stride 1, every pair at every coverage). The sanitized test
// executables (TESSELLOR_SANITIZED_TESTS, which tests/CMakeLists.txt defines when it
// compiles this file for them) run 64 times fewer: 1024 pairs per coverage with an odd (prime)
// stride, so each coverage still sees every source colour and every source alpha, and
// over the 256 coverages every pair comes up exactly four times.
#if defined(TESSELLOR_SANITIZED_TESTS)
constexpr uint32_t kSweepWidth = 1024, kPairStride = 251;
#else
constexpr uint32_t kSweepWidth = 65536, kPairStride = 1;
#endif

// The (s, sa) pair, as sa * 256 + s, in column x of the sweep picture at coverage m.
uint32_t SweepPair(uint32_t m, uint32_t x) {
  return ((m * kSweepWidth + x) * kPairStride) & 0xFFFF;
}

// Mismatches in channel k of one canvas row against the rule, for canvas byte d, coverage
// m and the source pairs SweepPair(m, x). Built for AVX2 too where the machine has it,
// which makes the four billion reference values cheap enough.
TESSELLOR_CPU_CLONES uint32_t CountRowMismatches(const uint8_t* row, uint32_t k, uint32_t d,
                                                 uint32_t m) {
  uint32_t bad = 0;
  for (uint32_t x = 0; x < kSweepWidth; ++x) {
    const uint32_t pair = SweepPair(m, x);
    bad += row[4 * x + k] != Expected8(d, pair & 255, pair >> 8, m);
  }
  return bad;
}

// Every colour component of the 8-bit domain: all canvas bytes d, source colours s,
// source alphas sa and coverages m (2^32 cases; strided under the sanitizers, see above).
// One picture per coverage holds its (s, sa) pairs along a row; the canvas rows give each
// of R, G, B its own d, so 86 rows reach every d. The canvas alpha is 255, which makes
// every d a valid premultiplied value; the canvas alpha component is covered by the next
// test. Two threads share the coverages.
TEST(CompositeOver, EightBitColourMatchesTheSixteenBitRuleForEveryInput) {
  constexpr uint32_t kRows = 86;
  const auto picture_for = [](uint32_t m) {
    Picture picture = Picture8(kSweepWidth, kRows);
    for (uint32_t y = 0; y < kRows; ++y) {
      for (uint32_t x = 0; x < kSweepWidth; ++x) {
        const uint32_t pair = SweepPair(m, x);
        uint8_t* p = &picture.rgba8[(size_t{y} * kSweepWidth + x) * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(pair & 255);
        p[3] = static_cast<uint8_t>(pair >> 8);
      }
    }
    return picture;
  };
  Canvas start = MakeCanvas(kSweepWidth, kRows);
  for (uint32_t y = 0; y < kRows; ++y) {
    for (uint32_t x = 0; x < kSweepWidth; ++x) {
      uint8_t* c = &start.rgba[(size_t{y} * kSweepWidth + x) * 4];
      for (uint32_t k = 0; k < 3; ++k)
        c[k] = static_cast<uint8_t>(std::min<uint32_t>(3 * y + k, 255));
      c[3] = 255;
    }
  }
  struct Mismatch {
    uint32_t m, d, k, y;
  };
  std::vector<Mismatch> found[2];
  // With stride 1 every coverage composites the same picture, built once.
  const Picture same_picture = kPairStride == 1 ? picture_for(0) : Picture{};
  auto work = [&](uint32_t first_m, std::vector<Mismatch>& out) {
    Canvas canvas;
    Picture own;
    for (uint32_t m = first_m; m < 256; m += 2) {
      if (kPairStride != 1) own = picture_for(m);
      canvas = start;
      CompositeOver(canvas, kPairStride == 1 ? same_picture : own, static_cast<uint8_t>(m));
      for (uint32_t y = 0; y < kRows; ++y) {
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t d = std::min<uint32_t>(3 * y + k, 255);
          const uint8_t* row = &canvas.rgba[size_t{y} * kSweepWidth * 4];
          if (CountRowMismatches(row, k, d, m) != 0) out.push_back({m, d, k, y});
        }
      }
    }
  };
  std::thread helper(work, 1, std::ref(found[1]));
  work(0, found[0]);
  helper.join();
  for (const auto& list : found) {
    for (const Mismatch& miss : list) {
      // Recompute the first failing case of the row for the message.
      Canvas canvas = start;
      CompositeOver(canvas, picture_for(miss.m), static_cast<uint8_t>(miss.m));
      const uint8_t* row = &canvas.rgba[size_t{miss.y} * kSweepWidth * 4];
      for (uint32_t x = 0; x < kSweepWidth; ++x) {
        const uint32_t pair = SweepPair(miss.m, x);
        const uint32_t want = Expected8(miss.d, pair & 255, pair >> 8, miss.m);
        if (row[4 * x + miss.k] != want) {
          ADD_FAILURE() << "d=" << miss.d << " s=" << (pair & 255) << " sa=" << (pair >> 8)
                        << " m=" << miss.m << ": " << int{row[4 * x + miss.k]} << " != " << want;
          break;
        }
      }
      break;
    }
  }
}

// The alpha component over every canvas alpha, source alpha and coverage, with the
// colour of fully and partly covered canvases alongside.
TEST(CompositeOver, EightBitAlphaMatchesTheSixteenBitRuleForEveryInput) {
  Picture picture = Picture8(256, 256);
  Canvas start = MakeCanvas(256, 256);
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = &picture.rgba8[(size_t{y} * 256 + x) * 4];
      p[0] = 255, p[1] = 128, p[2] = 0, p[3] = static_cast<uint8_t>(x);
      uint8_t* c = &start.rgba[(size_t{y} * 256 + x) * 4];
      c[0] = c[1] = c[2] = c[3] = static_cast<uint8_t>(y);  // premultiplied: colour <= alpha
    }
  }
  for (uint32_t m = 0; m < 256; ++m) {
    Canvas canvas = start;
    CompositeOver(canvas, picture, static_cast<uint8_t>(m));
    for (uint32_t da = 0; da < 256; ++da) {
      for (uint32_t sa = 0; sa < 256; ++sa) {
        const uint8_t* c = &canvas.rgba[(size_t{da} * 256 + sa) * 4];
        ASSERT_EQ(c[3], ExpectedAlpha8(da, sa, m)) << "da=" << da << " sa=" << sa << " m=" << m;
        ASSERT_EQ(c[0], Expected8(da, 255, sa, m));
        ASSERT_EQ(c[1], Expected8(da, 128, sa, m));
        ASSERT_EQ(c[2], Expected8(da, 0, sa, m));
      }
    }
  }
}

// The fast copy of an opaque picture at full coverage gives what the rule gives.
TEST(CompositeOver, OpaquePictureAtFullCoverageStoresItsColours) {
  Picture picture = Picture8(3, 1);
  picture.rgba8 = {1, 2, 3, 255, 200, 100, 50, 255, 0, 0, 0, 255};
  picture.opaque = true;
  Canvas canvas = MakeCanvas(3, 1);
  FillCanvas(canvas, 9, 9, 9);
  CompositeOver(canvas, picture, 255);
  EXPECT_EQ(canvas.rgba, picture.rgba8);
}

// 16-bit straight samples: premultiplied as c16*a16/65535 with Sa = a16.
TEST(CompositeOver, SixteenBitSourcesFollowTheRule) {
  std::mt19937 rng(1);
  const std::vector<uint16_t> edges = {0, 1, 255, 256, 257, 32767, 32768, 65279, 65534, 65535};
  Picture picture;
  picture.wide = true;
  picture.width = 4096;
  picture.height = 1;
  Canvas start = MakeCanvas(4096, 1);
  auto pick = [&](size_t i) {
    return i < 2048 ? edges[rng() % edges.size()] : static_cast<uint16_t>(rng());
  };
  for (size_t i = 0; i < 4096; ++i) {
    const uint16_t a = pick(i);
    for (int c = 0; c < 3; ++c) picture.rgba16.push_back(pick(i));
    picture.rgba16.push_back(a);
    const uint8_t da = static_cast<uint8_t>(rng());
    for (int c = 0; c < 3; ++c) start.rgba[i * 4 + c] = static_cast<uint8_t>(rng() % (da + 1u));
    start.rgba[i * 4 + 3] = da;
  }
  for (uint32_t m : {1u, 2u, 63u, 127u, 128u, 191u, 254u, 255u}) {
    Canvas canvas = start;
    CompositeOver(canvas, picture, static_cast<uint8_t>(m));
    for (size_t i = 0; i < 4096; ++i) {
      const uint32_t a16 = picture.rgba16[i * 4 + 3];
      for (int c = 0; c < 4; ++c) {
        const uint32_t s16 = c == 3 ? a16 : (uint32_t{picture.rgba16[i * 4 + c]} * a16) / 65535;
        const uint32_t want =
            CompositeComponent16(257u * start.rgba[i * 4 + c], s16, a16, 257 * m) >> 8;
        ASSERT_EQ(canvas.rgba[i * 4 + c], want) << "pixel " << i << " channel " << c << " m " << m;
      }
    }
  }
}

TEST(CompositeOver, WorkedExamples) {
  struct Case {
    std::array<uint8_t, 4> canvas;  // premultiplied
    std::array<uint8_t, 4> layer;   // straight
    uint8_t alpha;
    std::array<uint8_t, 4> want;
  };
  const Case cases[] = {
      {{0x33, 0xaa, 0x66, 255}, {255, 0, 0, 255}, 127, {153, 85, 51, 255}},  // #33aa66, red, 50
      {{0, 0, 0, 0}, {200, 0, 0, 128}, 255, {100, 0, 0, 128}},               // straight red 200
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 127, {128, 128, 128, 255}},     // white, black, 0.5
      {{10, 20, 30, 40}, {1, 2, 3, 0}, 255, {10, 20, 30, 40}},               // transparent source
      {{10, 20, 30, 40}, {1, 2, 3, 255}, 0, {10, 20, 30, 40}},               // no coverage
      {{10, 20, 30, 255}, {90, 80, 70, 77}, 201, {}},                        // stays opaque
  };
  for (const Case& c : cases) {
    Canvas canvas = MakeCanvas(1, 1);
    canvas.rgba.assign(c.canvas.begin(), c.canvas.end());
    Picture picture = Picture8(1, 1);
    picture.rgba8.assign(c.layer.begin(), c.layer.end());
    picture.opaque = c.layer[3] == 255;
    CompositeOver(canvas, picture, c.alpha);
    if (c.want[3] != 0 || c.want[0] != 0) {
      EXPECT_EQ(canvas.rgba, std::vector<uint8_t>(c.want.begin(), c.want.end()));
    } else {
      EXPECT_EQ(canvas.rgba[3], 255);
    }
  }
}

// Layer pixel (x, y) sits at canvas (x0 + x, y0 + y); only the overlap changes.
TEST(CompositeOver, PlacesTheLayerByItsOffsetAndCutsItAtTheCanvasEdges) {
  Picture picture = Picture8(4, 3);
  for (size_t i = 0; i < 12; ++i) {
    picture.rgba8[i * 4] = static_cast<uint8_t>(i + 1);
    picture.rgba8[i * 4 + 3] = 255;
  }
  picture.opaque = true;
  struct Case {
    int64_t x0, y0;
  };
  for (Case offset : {Case{0, 0}, Case{3, 2}, Case{-2, -1}, Case{5, 0}, Case{0, 4}, Case{-4, 0}}) {
    for (uint8_t alpha : {uint8_t{255}, uint8_t{200}}) {
      picture.x0 = offset.x0;
      picture.y0 = offset.y0;
      Canvas canvas = MakeCanvas(5, 4);
      CompositeOver(canvas, picture, alpha);
      for (int64_t y = 0; y < 4; ++y) {
        for (int64_t x = 0; x < 5; ++x) {
          const int64_t lx = x - offset.x0, ly = y - offset.y0;
          const bool inside = lx >= 0 && lx < 4 && ly >= 0 && ly < 3;
          const uint8_t* p = &canvas.rgba[static_cast<size_t>(y * 5 + x) * 4];
          const uint32_t want_r =
              inside ? Expected8(0, static_cast<uint32_t>(ly * 4 + lx + 1), 255, alpha) : 0;
          EXPECT_EQ(p[0], want_r) << x << "," << y;
          EXPECT_EQ(p[3], inside ? alpha : 0) << x << "," << y;
        }
      }
    }
  }
}

TEST(FillCanvas, ReplacesEveryPixelWithTheOpaqueColour) {
  Canvas canvas = MakeCanvas(3, 2);
  canvas.rgba[5] = 77;
  FillCanvas(canvas, 242, 211, 162);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(std::vector<uint8_t>(canvas.rgba.begin() + static_cast<long>(i * 4),
                                   canvas.rgba.begin() + static_cast<long>(i * 4 + 4)),
              std::vector<uint8_t>({242, 211, 162, 255}));
  }
}

}  // namespace
}  // namespace tessellor::imaging
