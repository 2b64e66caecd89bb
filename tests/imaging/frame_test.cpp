#include "imaging/frame.hpp"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "imaging/palette.hpp"

namespace tessellor::imaging {
namespace {

// The plain rule for one pixel: premultiply, source-over through the coverage onto opaque
// black, then search all 256 entries.
uint8_t PlainIndex(uint32_t sr, uint32_t sg, uint32_t sb, uint32_t sa, uint32_t mask) {
  const uint32_t ma = mask * 257;
  if (ma == 0) return 0;
  const uint32_t f = 65535 - sa * ma / 65535;
  const uint32_t dest[4] = {0, 0, 0, 65535};
  const uint32_t src[4] = {sr, sg, sb, sa};
  uint64_t out[4];
  for (int c = 0; c < 4; ++c) out[c] = (uint64_t{dest[c]} * f + uint64_t{src[c]} * ma) / 65535;
  return PlainNearestPaletteIndex(static_cast<uint32_t>(out[0]), static_cast<uint32_t>(out[1]),
                                  static_cast<uint32_t>(out[2]), static_cast<uint32_t>(out[3]));
}

uint8_t PlainIndex8(const uint8_t* p, uint32_t mask) {
  auto pre = [&](uint32_t c) { return c * 257u * p[3] / 255u; };
  return PlainIndex(pre(p[0]), pre(p[1]), pre(p[2]), p[3] * 257u, mask);
}

uint8_t PlainIndex16(const uint16_t* p, uint32_t mask) {
  auto pre = [&](uint32_t c) { return c * p[3] / 65535u; };
  return PlainIndex(pre(p[0]), pre(p[1]), pre(p[2]), p[3], mask);
}

Picture Picture8(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba8 = std::move(rgba);
  return picture;
}

Picture Picture16(uint32_t width, uint32_t height, std::vector<uint16_t> rgba) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.wide = true;
  picture.rgba16 = std::move(rgba);
  return picture;
}

Frame Render(const Picture& picture, uint8_t mask, uint32_t width, uint32_t height) {
  Frame frame;
  frame.width = width;
  frame.height = height;
  RenderFrame(frame, picture, mask);
  return frame;
}

// Every frame pixel against the plain rule, with the picture at its own offset.
void ExpectPlain(const Picture& picture, uint8_t mask, const Frame& frame) {
  ASSERT_EQ(frame.indices.size(), size_t{frame.width} * frame.height);
  for (int64_t y = 0; y < frame.height; ++y) {
    for (int64_t x = 0; x < frame.width; ++x) {
      const int64_t px = x - picture.x0, py = y - picture.y0;
      uint8_t expected = 0;
      if (px >= 0 && py >= 0 && px < picture.width && py < picture.height) {
        const size_t p = static_cast<size_t>(py * picture.width + px) * 4;
        expected = picture.wide ? PlainIndex16(&picture.rgba16[p], mask)
                                : PlainIndex8(&picture.rgba8[p], mask);
      }
      ASSERT_EQ(frame.indices[static_cast<size_t>(y * frame.width + x)], expected)
          << "pixel " << x << "," << y << " mask " << int{mask};
    }
  }
}

TEST(RenderFrame, MapsTheKnownPixels) {
  // r, g, b, a (8-bit), mask, index
  const std::vector<std::tuple<int, int, int, int, int, int>> cases = {
      {255, 0, 0, 255, 255, 240},     {255, 0, 0, 255, 127, 114},    {128, 128, 128, 255, 255, 136},
      {255, 255, 255, 128, 255, 136}, {200, 100, 50, 255, 255, 194}, {255, 255, 255, 0, 255, 0},
      {255, 255, 255, 255, 0, 0},     {0, 0, 255, 255, 255, 54},
  };
  for (const auto& [r, g, b, a, mask, index] : cases) {
    const auto m = static_cast<uint8_t>(mask);
    const auto c8 = [](int v) { return static_cast<uint8_t>(v); };
    const auto c16 = [](int v) { return static_cast<uint16_t>(v * 257); };
    EXPECT_EQ(Render(Picture8(1, 1, {c8(r), c8(g), c8(b), c8(a)}), m, 1, 1).indices[0], index)
        << r << "," << g << "," << b << "," << a << " mask " << mask;
    EXPECT_EQ(Render(Picture16(1, 1, {c16(r), c16(g), c16(b), c16(a)}), m, 1, 1).indices[0], index)
        << "16-bit " << r << "," << g << "," << b << "," << a << " mask " << mask;
  }
}

TEST(RenderFrame, DrawsOnlyWhereLayerAndFrameOverlap) {
  const std::vector<uint8_t> red = {255, 0, 0, 255};
  std::vector<uint8_t> two_by_two;
  for (int i = 0; i < 4; ++i) two_by_two.insert(two_by_two.end(), red.begin(), red.end());

  // A smaller layer leaves the rest of the frame black.
  Frame small = Render(Picture8(2, 2, two_by_two), 255, 3, 3);
  EXPECT_EQ(small.indices, (std::vector<uint8_t>{240, 240, 0, 240, 240, 0, 0, 0, 0}));

  // A larger layer is cut at the frame's edge; rows of the layer keep their own stride.
  std::vector<uint8_t> big;
  for (int i = 0; i < 12; ++i) {
    const std::vector<uint8_t> pixel = (i % 5 == 0) ? std::vector<uint8_t>{0, 0, 255, 255} : red;
    big.insert(big.end(), pixel.begin(), pixel.end());
  }
  Frame cut = Render(Picture8(4, 3, big), 255, 2, 2);
  EXPECT_EQ(cut.indices, (std::vector<uint8_t>{54, 240, 240, 54}));

  // A layer with an offset lands at its own coordinates, also when partly off the frame.
  Picture offset = Picture8(2, 2, two_by_two);
  offset.x0 = 2;
  offset.y0 = 1;
  EXPECT_EQ(Render(offset, 255, 3, 3).indices,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 240, 0, 0, 240}));
  offset.x0 = -1;
  offset.y0 = -1;
  EXPECT_EQ(Render(offset, 255, 3, 3).indices, (std::vector<uint8_t>{240, 0, 0, 0, 0, 0, 0, 0, 0}));
  offset.x0 = 5;
  EXPECT_EQ(Render(offset, 255, 3, 3).indices, std::vector<uint8_t>(9, 0));

  // An empty frame, and an empty layer.
  EXPECT_TRUE(Render(Picture8(2, 2, two_by_two), 255, 0, 0).indices.empty());
  EXPECT_EQ(Render(Picture8(0, 0, {}), 255, 2, 1).indices, std::vector<uint8_t>(2, 0));
}

// The remembered answers must never differ from the plain rule: random pictures with many
// repeated and many distinct colours (so the cache both hits and evicts), every 8-bit
// (grey, alpha) pair, and 16-bit greys, under several masks.
TEST(RenderFrame, AgreesWithThePlainRuleEverywhere) {
  std::mt19937 rng(777);
  const std::vector<uint8_t> masks = {1, 2, 64, 127, 128, 191, 254, 255};

  // 8-bit: half the pixels from a small pool, half fully random.
  std::vector<uint8_t> pool(4 * 64);
  for (auto& v : pool) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> random8(4 * 300 * 200);
  for (size_t p = 0; p < random8.size() / 4; ++p) {
    for (size_t c = 0; c < 4; ++c) {
      random8[4 * p + c] = (p % 2 == 0) ? pool[4 * (rng() % 64) + c] : static_cast<uint8_t>(rng());
    }
  }
  std::vector<uint8_t> greys8;
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int v = 0; v < 256; ++v) {
      const auto g = static_cast<uint8_t>(v);
      greys8.insert(greys8.end(), {g, g, g, static_cast<uint8_t>(alpha)});
    }
  }
  std::vector<uint16_t> random16(4 * 200 * 150);
  for (size_t p = 0; p < random16.size() / 4; ++p) {
    for (size_t c = 0; c < 4; ++c) random16[4 * p + c] = static_cast<uint16_t>(rng());
    if (p % 3 == 0) random16[4 * p + 3] = 65535;
  }
  std::vector<uint16_t> greys16;
  for (uint32_t v = 0; v < 65536; ++v) {
    const auto g = static_cast<uint16_t>(v);
    greys16.insert(greys16.end(), {g, g, g, static_cast<uint16_t>(v % 2 ? 65535 : rng())});
  }

  const std::vector<Picture> pictures = {Picture8(300, 200, random8), Picture8(256, 256, greys8),
                                         Picture16(200, 150, random16),
                                         Picture16(256, 256, greys16)};
  for (const Picture& picture : pictures) {
    for (uint8_t mask : masks) {
      SCOPED_TRACE(testing::Message() << "wide " << picture.wide << " mask " << int{mask});
      ExpectPlain(picture, mask, Render(picture, mask, picture.width, picture.height));
    }
  }
  // And once with the picture cut and offset.
  Picture shifted = Picture8(300, 200, random8);
  shifted.x0 = 7;
  shifted.y0 = -3;
  ExpectPlain(shifted, 200, Render(shifted, 200, 250, 220));
}

}  // namespace
}  // namespace tessellor::imaging
