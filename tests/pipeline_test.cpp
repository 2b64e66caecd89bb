// The render pipeline's admission: how many artworks the memory budget lets be in flight.
#include "pipeline.hpp"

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
  EXPECT_EQ(LayerMemoryBudget(), PhysicalMemory() / LAYER_MEMORY_SHARE);
  ::setenv("TESSELLOR_LAYER_MEMORY", "96", 1);
  EXPECT_EQ(LayerMemoryBudget(), uint64_t{96} << 20);
  ::unsetenv("TESSELLOR_LAYER_MEMORY");
}

}  // namespace
}  // namespace tessellor
