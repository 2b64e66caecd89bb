// The render pipeline's admission: how many artworks the memory budget lets be in flight.
#include "run/pipeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessellor {
namespace {

TEST(Pipeline, AdmissionByMemoryBudget) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    uint64_t budget, artwork;
    unsigned ahead, admitted;
  };
  const Case cases[] = {
      {1 * kMiB, 100 * kMiB, 8, 1},    // less than one artwork: still one at a time
      {0, 100 * kMiB, 8, 1},           //
      {250 * kMiB, 100 * kMiB, 8, 2},  // as many as fit
      {800 * kMiB, 100 * kMiB, 8, 8},  // exactly all
      {1 << 30, 1 * kMiB, 8, 8},       // a large budget admits `ahead`
      {1 << 30, 0, 4, 4},              // nothing to hold
      {1 << 30, 1 * kMiB, 0, 1},       // at least one in any case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdmittedAhead(c.budget, c.artwork, c.ahead), c.admitted)
        << c.budget << " " << c.artwork << " " << c.ahead;
  }
}

TEST(Pipeline, MemoryEstimateFollowsCanvasAndGif) {
  Config config;
  config.Artwork.Width = 3000;
  config.Artwork.Height = 3000;
  const uint64_t still = ArtworkMemoryEstimate(config);
  EXPECT_GE(still, uint64_t{3000} * 3000 * 12);  // canvas, encoder and decoder at least
  config.Gif.Export = true;
  EXPECT_GT(ArtworkMemoryEstimate(config), still);
  config.Artwork.Width = -3000;  // drawn by its magnitude
  EXPECT_GT(ArtworkMemoryEstimate(config), still);
  config.Artwork.Width = 1e12;  // refused before anything is allocated
  EXPECT_EQ(ArtworkMemoryEstimate(config), 0u);
}

TEST(Pipeline, ParseMebibytes) {
  EXPECT_EQ(ParseMebibytes("1"), uint64_t{1} << 20);
  EXPECT_EQ(ParseMebibytes("2048"), uint64_t{2048} << 20);
  EXPECT_EQ(ParseMebibytes("17592186044415"), ((uint64_t{1} << 44) - 1) << 20);
  for (const char* bad :
       {"", "0", "-1", "+1", " 1", "1 ", "1.5", "12x", "17592186044416", "99999999999999999999"}) {
    EXPECT_EQ(ParseMebibytes(bad), std::nullopt) << bad;
  }
}

// The layer memory follows the machine unless set in MiB.
TEST(Pipeline, LayerMemoryBudget) {
  ::unsetenv("TESSELLOR_LAYER_MEMORY");
  ASSERT_GT(PhysicalMemory(), 0u);
  EXPECT_EQ(*LayerMemoryBudget(), PhysicalMemory() / LAYER_MEMORY_SHARE);
  ::setenv("TESSELLOR_LAYER_MEMORY", "96", 1);
  EXPECT_EQ(*LayerMemoryBudget(), uint64_t{96} << 20);
  ::unsetenv("TESSELLOR_LAYER_MEMORY");
}

// Decoding ahead: every element the draw can pick, likeliest first, and only for a run that
// loads at least as many pictures as there are such elements.
TEST(Pipeline, PrefetchPaths) {
  const std::vector<Layer> layers = {
      {"back", 100, false, {{"a", "back/a", 1}, {"b", "back/b", 3}, {"z", "back/z", 0}}},
      {"top", 100, true, {{"c", "top/c", 1}, {"d", "top/d", 1}}},
  };
  // Odds: b 3/4, c and d 1/2 each, a 1/4; z is never drawn.
  const std::vector<std::string> all = {"back/b", "top/c", "top/d", "back/a"};
  struct Case {
    int64_t count;
    std::vector<std::string> paths;
  };
  const Case cases[] = {{0, {}}, {1, {}}, {2, all}, {1000, all}, {INT64_MAX, all}};
  for (const Case& c : cases) EXPECT_EQ(PrefetchPaths(layers, c.count), c.paths) << c.count;
  EXPECT_TRUE(PrefetchPaths({}, 10).empty());
}

}  // namespace
}  // namespace tessellor
