// The report's figures: configured odds that follow the draw, ranks with ties, and the
// progress line and thumbnail fitting it relies on.
#include "report/rarity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/thumbnails.hpp"

namespace tessellor::report {
namespace {

Layer MakeLayer(const std::vector<std::pair<std::string, int64_t>>& elements) {
  Layer layer;
  layer.Name = "layer";
  for (const auto& [name, weight] : elements)
    layer.Elements.push_back({name, name + ".png", weight});
  return layer;
}

TEST(ReportOdds, FollowTheDrawForEveryKindOfWeight) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, int64_t>> elements;  // in catalogue order
    std::string name;
    std::optional<double> odds;
  };
  const std::vector<Case> cases = {
      {"plain weights", {{"a", 1}, {"b", 3}, {"c", 6}}, "b", 0.3},
      {"a name shared by two files is summed", {{"a", 1}, {"b", 2}, {"a", 3}}, "a", 4.0 / 6},
      {"weight 0 is never drawn", {{"z", 0}, {"a", 2}}, "z", 0.0},
      {"a negative weight is never drawn", {{"n", -5}, {"b", 3}, {"c", 10}}, "n", 0.0},
      {"and starves those it holds below zero", {{"n", -5}, {"b", 3}, {"c", 10}}, "b", 0.0},
      {"so the last takes every draw", {{"n", -5}, {"b", 3}, {"c", 10}}, "c", 1.0},
      {"partly starved", {{"n", -2}, {"b", 3}, {"c", 4}}, "b", 1.0 / 5},
      {"a name not in the layer", {{"a", 1}}, "q", 0.0},
      {"all weights 0: no odds", {{"a", 0}, {"b", 0}}, "a", std::nullopt},
      {"no elements: no odds", {}, "a", std::nullopt},
      {"sum beyond 64 bits: no odds", {{"a", kMax}, {"b", kMax}}, "a", std::nullopt},
      {"the largest single weight", {{"a", kMax}}, "a", 1.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> odds = ConfiguredOdds(MakeLayer(c.elements), c.name);
    ASSERT_EQ(odds.has_value(), c.odds.has_value()) << c.label;
    if (odds) {
      EXPECT_NEAR(*odds, *c.odds, 1e-12) << c.label;
    }
  }
}

TEST(ReportRanks, EqualScoresShareARankAndTheNextSkips) {
  struct Case {
    std::vector<double> scores;
    std::vector<int64_t> ranks;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{7}, {1}},
      {{3, 5, 5, 1}, {3, 1, 1, 4}},
      {{2, 2, 2}, {1, 1, 1}},
      // Sums of the same shares in another order differ in the last bits: still a tie.
      {{0.1 + 0.2, 0.3, 0.2}, {1, 1, 3}},
      // Different once written with 6 decimals: different ranks.
      {{1.000001, 1.000002}, {2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(RankDescending(c.scores), c.ranks);
}

TEST(ReportThumbnails, FitKeepsTheAspectAndNeverEnlarges) {
  struct Case {
    uint32_t width, height, box, fit_width, fit_height;
  };
  const std::vector<Case> cases = {
      {512, 512, 128, 128, 128}, {40, 24, 16, 16, 10}, {24, 40, 16, 10, 16},
      {100, 50, 128, 100, 50},   {5000, 1, 64, 64, 1}, {1, 5000, 64, 1, 64},
  };
  for (const Case& c : cases) {
    uint32_t width = 0, height = 0;
    FitInBox(c.width, c.height, c.box, width, height);
    EXPECT_EQ(width, c.fit_width) << c.width << "x" << c.height;
    EXPECT_EQ(height, c.fit_height) << c.width << "x" << c.height;
  }
}

TEST(ReportThumbnails, AreaAverageOfAStripedPictureIsItsMeanOverTheCheckerboard) {
  // Alternate opaque black and white columns: each thumbnail pixel covers both equally,
  // so it is the mean in linear light (sRGB 188), not black, white or 128.
  Thumbnail stripes{64, 64, std::vector<uint8_t>(64 * 64 * 4, 255)};
  for (size_t i = 0; i < 64 * 64; ++i) {
    if (i % 2 == 0) stripes.rgba[i * 4] = stripes.rgba[i * 4 + 1] = stripes.rgba[i * 4 + 2] = 0;
  }
  const Thumbnail small = MakeThumbnail(stripes, 16);
  ASSERT_EQ(small.width, 16u);
  for (size_t i = 0; i < small.rgba.size(); i += 4) {
    EXPECT_NEAR(small.rgba[i], 188, 2);
    EXPECT_EQ(small.rgba[i + 3], 255);
  }
  // Fully transparent: the checkerboard alone, 8-pixel squares.
  Thumbnail clear{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  const Thumbnail board = MakeThumbnail(clear, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(board.rgba[(y * 16 + x) * 4], CheckerShade(x, y));
    }
  }
  EXPECT_NE(CheckerShade(0, 0), CheckerShade(8, 0));
}

}  // namespace
}  // namespace tessellor::report
