// Trimmed pictures must draw exactly like the whole picture they came from, on canvases
// and animation frames of any size, wherever the picture sits.
#include "imaging/picture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/composite.hpp"
#include "imaging/frame.hpp"

namespace tessellor::imaging {
namespace {

// A whole picture whose pixel (x, y) is visible where `visible(x, y)`, with random
// colours and alphas there (255 where `solid`) and (0, 0, 0, 0) elsewhere.
Picture Shape(uint32_t width, uint32_t height, bool wide, bool solid,
              const std::function<bool(uint32_t, uint32_t)>& visible, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.wide = wide;
  const size_t samples = size_t{width} * height * 4;
  if (wide) {
    picture.rgba16.assign(samples, 0);
  } else {
    picture.rgba8.assign(samples, 0);
  }
  bool opaque = true;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t p = (size_t{y} * width + x) * 4;
      if (!visible(x, y)) {
        opaque = false;
        continue;
      }
      const uint32_t top = wide ? 65535 : 255;
      const uint32_t alpha = solid ? top : static_cast<uint32_t>(1 + rng() % top);
      opaque = opaque && alpha == top;
      for (int c = 0; c < 4; ++c) {
        const uint32_t value = c == 3 ? alpha : static_cast<uint32_t>(rng() % (top + 1));
        if (wide) {
          picture.rgba16[p + c] = static_cast<uint16_t>(value);
        } else {
          picture.rgba8[p + c] = static_cast<uint8_t>(value);
        }
      }
    }
  }
  picture.opaque = opaque;
  return picture;
}

TEST(TrimTransparent, DrawsExactlyLikeTheWholePicture) {
  struct ShapeCase {
    std::string name;
    bool solid;
    std::function<bool(uint32_t, uint32_t)> visible;
  };
  const ShapeCase shapes[] = {
      {"ring", false,
       [](uint32_t x, uint32_t y) {
         const int dx = int(x) - 20, dy = int(y) - 15, d = dx * dx + dy * dy;
         return d > 40 && d < 140;
       }},
      {"diagonal strokes", false, [](uint32_t x, uint32_t y) { return (x + 2 * y) % 17 < 2; }},
      {"block", true, [](uint32_t x, uint32_t y) { return x >= 7 && x < 30 && y >= 3 && y < 9; }},
      {"one pixel", false, [](uint32_t x, uint32_t y) { return x == 39 && y == 29; }},
      {"nothing", false, [](uint32_t, uint32_t) { return false; }},
      {"everything", true, [](uint32_t, uint32_t) { return true; }},
  };
  struct Place {
    int64_t x0, y0;
  };
  const Place places[] = {{0, 0}, {5, 9}, {-13, -4}};
  struct Surface {
    uint32_t width, height;
  };
  const Surface surfaces[] = {{40, 30}, {25, 18}, {61, 47}};

  uint32_t seed = 1;
  for (const ShapeCase& shape : shapes) {
    for (bool wide : {false, true}) {
      Picture whole = Shape(40, 30, wide, shape.solid, shape.visible, seed++);
      for (const Place& place : places) {
        whole.x0 = place.x0;
        whole.y0 = place.y0;
        const Picture trimmed = TrimTransparent(whole);
        for (const Surface& surface : surfaces) {
          SCOPED_TRACE(testing::Message()
                       << shape.name << (wide ? " 16-bit" : " 8-bit") << " at " << place.x0 << ","
                       << place.y0 << " on " << surface.width << "x" << surface.height);
          for (uint8_t alpha : {uint8_t{255}, uint8_t{100}}) {
            Canvas expected{surface.width, surface.height,
                            std::vector<uint8_t>(size_t{surface.width} * surface.height * 4)};
            FillCanvas(expected, 90, 40, 200);
            Canvas actual = expected;
            CompositeOver(expected, whole, alpha);
            CompositeOver(actual, trimmed, alpha);
            ASSERT_EQ(actual.rgba, expected.rgba) << "alpha " << int{alpha};

            Frame expected_frame{surface.width, surface.height, {}};
            Frame actual_frame = expected_frame;
            RenderFrame(expected_frame, whole, alpha);
            RenderFrame(actual_frame, trimmed, alpha);
            ASSERT_EQ(actual_frame.indices, expected_frame.indices) << "alpha " << int{alpha};
          }
        }
      }
    }
  }
}

// What a trimmed picture keeps: only the stretch from the first to the last visible pixel
// of each row, inside the visible rectangle.
TEST(TrimTransparent, KeepsOnlyTheVisibleStretchOfEachRow) {
  // Row 1: columns 2..4; row 2: nothing; row 3: columns 5..6; the rest transparent.
  auto visible = [](uint32_t x, uint32_t y) {
    return (y == 1 && x >= 2 && x <= 4) || (y == 3 && x >= 5 && x <= 6);
  };
  Picture whole = Shape(10, 6, false, false, visible, 7);
  whole.x0 = 100;
  whole.y0 = 200;
  const Picture trimmed = TrimTransparent(whole);
  EXPECT_EQ(trimmed.x0, 102);
  EXPECT_EQ(trimmed.y0, 201);
  EXPECT_EQ(trimmed.width, 5u);
  EXPECT_EQ(trimmed.height, 3u);
  ASSERT_EQ(trimmed.rows.size(), 3u);
  EXPECT_EQ(trimmed.rows[0].begin, 0u);
  EXPECT_EQ(trimmed.rows[0].end, 3u);
  EXPECT_EQ(trimmed.rows[1].begin, trimmed.rows[1].end);
  EXPECT_EQ(trimmed.rows[2].begin, 3u);
  EXPECT_EQ(trimmed.rows[2].end, 5u);
  EXPECT_EQ(trimmed.rows[2].first, 3u);
  ASSERT_EQ(trimmed.rgba8.size(), 5u * 4);
  EXPECT_TRUE(std::equal(trimmed.rgba8.begin(), trimmed.rgba8.begin() + 12,
                         whole.rgba8.begin() + (1 * 10 + 2) * 4));
  EXPECT_TRUE(std::equal(trimmed.rgba8.begin() + 12, trimmed.rgba8.end(),
                         whole.rgba8.begin() + (3 * 10 + 5) * 4));

  // A visible rectangle needs no row extents; an opaque picture stays whole; a picture
  // with nothing visible keeps one transparent pixel.
  const Picture block = TrimTransparent(Shape(
      10, 6, false, false, [](uint32_t x, uint32_t y) { return x > 3 && y < 2; }, 8));
  EXPECT_TRUE(block.rows.empty());
  EXPECT_EQ(block.rgba8.size(), 6u * 2 * 4);
  const Picture full = Shape(
      10, 6, false, true, [](uint32_t, uint32_t) { return true; }, 9);
  ASSERT_TRUE(full.opaque);
  EXPECT_EQ(TrimTransparent(full).rgba8, full.rgba8);
  // Taken from a buffer reused for a larger picture before, it keeps only what it needs.
  Picture reused = full;
  reused.rgba8.reserve(1000 * 1000 * 4);
  const Picture moved = TrimTransparent(std::move(reused));
  EXPECT_EQ(moved.rgba8, full.rgba8);
  EXPECT_EQ(moved.rgba8.capacity(), full.rgba8.size());
  const Picture empty = TrimTransparent(Shape(
      10, 6, true, false, [](uint32_t, uint32_t) { return false; }, 10));
  EXPECT_EQ(empty.width * empty.height, 1u);
  EXPECT_EQ(empty.rgba16, std::vector<uint16_t>(4, 0));
}

}  // namespace
}  // namespace tessellor::imaging
