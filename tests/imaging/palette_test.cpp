/*
 * Checks the fixed 256-colour palette and the search that maps a 16-bit colour to its nearest
 * entry. The palette's contents are pinned first, because the search tests read their inputs and
 * expected answers from it. The search is then tried on exact entries and known colours, and
 * finally compared with the plain search, which acts as the reference. Random inputs come from a
 * fixed seed, so a failure repeats on the next run.
 */
#include "imaging/palette.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace tessellor::imaging {
namespace {

TEST(Plan9Palette, HoldsTheTellingEntries) {
  const std::vector<std::tuple<int, int, int, int>> cases = {
      {0, 0x00, 0x00, 0x00},   {1, 0x00, 0x00, 0x44},   {15, 0x00, 0xcc, 0xcc},
      {16, 0x00, 0xdd, 0xdd},  {17, 0x11, 0x11, 0x11},  {54, 0x00, 0x00, 0xff},
      {63, 0x00, 0xff, 0x00},  {114, 0x77, 0x00, 0x00}, {136, 0x88, 0x88, 0x88},
      {194, 0xcc, 0x44, 0x44}, {240, 0xff, 0x00, 0x00}, {255, 0xff, 0xff, 0xff},
  };
  const auto& palette = Plan9Palette();
  for (const auto& [index, r, g, b] : cases) {
    const PaletteColor& e = palette[static_cast<size_t>(index)];
    EXPECT_EQ(std::make_tuple(int{e.r}, int{e.g}, int{e.b}), std::make_tuple(r, g, b))
        << "index " << index;
  }
}

TEST(Plan9Palette, HasTheSixteenGreysAtMultiplesOfSeventeenAndNoRepeatedColour) {
  const auto& palette = Plan9Palette();
  for (int m = 0; m < 16; ++m) {
    const PaletteColor& e = palette[static_cast<size_t>(17 * m)];
    EXPECT_EQ(e.r, 17 * m);
    EXPECT_EQ(e.g, 17 * m);
    EXPECT_EQ(e.b, 17 * m);
  }
  // A set drops duplicates, so a size of 256 proves that all entries differ. The exact-match test
  // below relies on this: with a repeated colour the lowest index would win and the later one
  // could never be returned.
  std::set<std::tuple<int, int, int>> colours;
  for (const PaletteColor& e : palette) colours.insert({e.r, e.g, e.b});
  EXPECT_EQ(colours.size(), 256u);
}

TEST(NearestPaletteIndex, ExactEntriesAndKnownColours) {
  const auto& palette = Plan9Palette();
  for (uint32_t i = 0; i < 256; ++i) {
    // Multiplying by 257 widens 8 bits to 16 by repeating the byte: 0x88 becomes 0x8888 and 0xff
    // becomes 65535.
    EXPECT_EQ(
        NearestPaletteIndex(palette[i].r * 257u, palette[i].g * 257u, palette[i].b * 257u, 65535),
        i);
  }
  // Grey 128 is 8 away from entry 136 (0x88) on each channel and 9 away from entry 119 (0x77).
  EXPECT_EQ(NearestPaletteIndex(128 * 257, 128 * 257, 128 * 257, 65535), 136);
  EXPECT_EQ(NearestPaletteIndex(200 * 257, 100 * 257, 50 * 257, 65535), 194);
}

// The accelerated search must give the plain search's answer for every input: random
// colours and alphas, every grey level, and colours at and beside the midpoints between
// entries, where the distances tie and the lowest index must win.
TEST(NearestPaletteIndex, AgreesWithThePlainSearch) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> any(0, 65535);
  for (int i = 0; i < 300000; ++i) {
    const uint32_t r = any(rng), g = any(rng), b = any(rng);
    // Three colours in four are opaque. Alpha is drawn independently, so a channel may exceed it.
    const uint32_t a = (i % 4 == 0) ? any(rng) : 65535;
    ASSERT_EQ(NearestPaletteIndex(r, g, b, a), PlainNearestPaletteIndex(r, g, b, a))
        << r << " " << g << " " << b << " " << a;
  }
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(NearestPaletteIndex(v, v, v, 65535), PlainNearestPaletteIndex(v, v, v, 65535)) << v;
    const uint32_t a = any(rng);
    ASSERT_EQ(NearestPaletteIndex(v, v, v, a), PlainNearestPaletteIndex(v, v, v, a))
        << v << " " << a;
  }
  // Channel values at, and one step around, the midpoint of every pair of palette levels.
  std::set<uint32_t> levels;
  for (const PaletteColor& e : Plan9Palette()) levels.insert({e.r * 257u, e.g * 257u, e.b * 257u});
  std::vector<uint32_t> values;
  for (uint32_t p : levels) {
    for (uint32_t q : levels) {
      if (q <= p) continue;
      for (int delta = -1; delta <= 1; ++delta) {
        // Levels 0 and 4369 meet at 2184.5, so 2183, 2184 and 2185 are added, covering both sides.
        // Levels are distinct multiples of 257, so the subtraction cannot go below zero.
        values.push_back(static_cast<uint32_t>(int64_t{(p + q) / 2} + delta));
      }
      if ((p + q) % 2 == 1) values.push_back((p + q) / 2 + 1);
    }
  }
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  for (int i = 0; i < 300000; ++i) {
    // Each channel picks separately, so one colour can sit near midpoints of different level
    // pairs.
    const uint32_t r = values[pick(rng)], g = values[pick(rng)], b = values[pick(rng)];
    ASSERT_EQ(NearestPaletteIndex(r, g, b, 65535), PlainNearestPaletteIndex(r, g, b, 65535))
        << r << " " << g << " " << b;
  }
}

}  // namespace
}  // namespace tessellor::imaging
