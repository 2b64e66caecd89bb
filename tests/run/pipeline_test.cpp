// The render pipeline: how many artworks the memory budget lets be in flight, and a pass
// over a stream of artworks committed in the order fed; one artwork made without it.
#include "run/pipeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "run/artwork.hpp"
#include "support/png.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

TEST(PipelineThreaded, AdmissionByMemoryBudget) {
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

TEST(PipelineThreaded, MemoryEstimateFollowsCanvasAndGif) {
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
  // The video encoders hold many pictures of their own: a video counts more than a GIF.
  config.Artwork.Width = 1000;
  config.Artwork.Height = 1000;
  config.Animation = AnimationSettings{};
  const uint64_t gif = ArtworkMemoryEstimate(config);
  config.Animation->Formats = {"mp4"};
  const uint64_t mp4 = ArtworkMemoryEstimate(config);
  config.Animation->Formats = {"webm"};
  EXPECT_GT(mp4, gif);
  EXPECT_GT(ArtworkMemoryEstimate(config), mp4);
}

TEST(PipelineThreaded, ParseMebibytes) {
  EXPECT_EQ(ParseMebibytes("1"), uint64_t{1} << 20);
  EXPECT_EQ(ParseMebibytes("2048"), uint64_t{2048} << 20);
  EXPECT_EQ(ParseMebibytes("17592186044415"), ((uint64_t{1} << 44) - 1) << 20);
  for (const char* bad :
       {"", "0", "-1", "+1", " 1", "1 ", "1.5", "12x", "17592186044416", "99999999999999999999"}) {
    EXPECT_EQ(ParseMebibytes(bad), std::nullopt) << bad;
  }
}

// The layer memory follows the machine unless set in MiB.
TEST(PipelineThreaded, LayerMemoryBudget) {
  ::unsetenv("TESSELLOR_LAYER_MEMORY");
  ASSERT_GT(PhysicalMemory(), 0u);
  EXPECT_EQ(*LayerMemoryBudget(), PhysicalMemory() / LAYER_MEMORY_SHARE);
  ::setenv("TESSELLOR_LAYER_MEMORY", "96", 1);
  EXPECT_EQ(*LayerMemoryBudget(), uint64_t{96} << 20);
  ::unsetenv("TESSELLOR_LAYER_MEMORY");
}

// Decoding ahead: every element the draw can pick, likeliest first, and only for a run that
// loads at least as many pictures as there are such elements.
TEST(PipelineThreaded, PrefetchPaths) {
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

// Artworks of one solid layer each, fed with editions out of order as rerender feeds them,
// and a stream that ends before the count: each is committed once, in the order fed, with
// its own picture; a still that fails has no animation and stops nothing in the pipeline.
TEST(PipelineThreaded, RunCommitsTheArtworksFedInTheirOrder) {
  test_support::TempDir temp("tessellor-pipeline");
  const uint8_t reds[] = {10, 120, 230};
  std::vector<std::string> paths;
  for (uint8_t red : reds) {
    test_support::PngSpec spec;
    spec.width = 4;
    spec.height = 3;
    spec.data = test_support::SolidRgba(4, 3, red, 50, 60, 255);
    paths.push_back(temp.Path(std::to_string(red) + ".png"));
    test_support::WriteFileBytes(paths.back(), test_support::EncodePngFixture(spec));
  }
  Config config;
  config.OutputDirectory = temp.dir();
  config.Artwork.Prefix = "art";
  config.Artwork.Width = 4;
  config.Artwork.Height = 3;
  config.Gif.Export = true;
  // Artwork k draws layer k % 3; artwork 7's layer file is missing.
  const size_t fed = 25;
  auto index_of = [](size_t k) { return static_cast<int64_t>(1000 - 3 * k); };
  auto layer_of = [&](size_t k) { return k == 7 ? temp.Path("missing.png") : paths[k % 3]; };

  struct Case {
    unsigned ahead;
    uint64_t layer_memory;  // 0: the prefetch finds no room at once
  };
  for (const Case c : {Case{1, 64 << 20}, Case{3, 64 << 20}, Case{4, 0}}) {
    size_t committed = 0;
    ArtworkPipeline pipeline(
        config, c.ahead, uint64_t{1} << 30, c.layer_memory,
        [&](const DNA& dna, int64_t index, const RenderedImage& still, const RenderedImage* gif,
            const std::vector<RenderedImage>& /*animations*/) {
          const size_t k = committed++;
          ASSERT_EQ(index, index_of(k));
          ASSERT_EQ(dna.Bases.at(0).Path, layer_of(k));
          if (k == 7) {
            EXPECT_TRUE(still.failure.has_value());
            EXPECT_EQ(gif, nullptr);
            return;
          }
          ASSERT_FALSE(still.failure.has_value()) << still.failure->error;
          EXPECT_EQ(still.file_name, "art-" + std::to_string(index + 1) + ".png");
          const test_support::PngImage png = test_support::ReadPngBytes(still.bytes);
          ASSERT_EQ(png.error, "");
          ASSERT_EQ(png.rgba.size(), size_t{4 * 3 * 4});
          EXPECT_EQ(png.rgba[0], reds[k % 3]) << k;
          ASSERT_NE(gif, nullptr);
          EXPECT_FALSE(gif->failure.has_value());
          EXPECT_EQ(gif->file_name, "art-" + std::to_string(index + 1) + ".gif");
        });
    pipeline.Prefetch({paths[2], temp.Path("missing.png"), paths[0], paths[1]});
    size_t taken = 0;
    const Result<uint64_t> made = pipeline.Run(40, [&](ArtworkOrder& order) {
      if (taken == fed) return false;
      order.dna.Bases = {Base{"layer", layer_of(taken), 100, false, "back"}};
      order.index = index_of(taken++);
      return true;
    });
    ASSERT_TRUE(made.ok()) << made.message();
    EXPECT_EQ(*made, fed) << c.ahead;
    EXPECT_EQ(committed, fed) << c.ahead;
    EXPECT_EQ(*pipeline.Run(0, [](ArtworkOrder&) -> bool { throw std::logic_error("fed"); }), 0u);
  }
}

// One artwork without a pipeline: the still and the GIF written in place under their
// folders, and a missing layer file given back as the run's error line.
TEST(CreateArtwork, WritesTheStillAndTheGifOrGivesTheErrorLine) {
  test_support::TempDir temp("tessellor-create");
  test_support::PngSpec spec;
  spec.width = 4;
  spec.height = 3;
  spec.data = test_support::SolidRgba(4, 3, 200, 50, 60, 255);
  const std::string layer = temp.Path("red.png");
  test_support::WriteFileBytes(layer, test_support::EncodePngFixture(spec));
  std::filesystem::create_directories(temp.Path("images"));
  std::filesystem::create_directories(temp.Path("gifs"));
  Config config;
  config.OutputDirectory = temp.dir() + "/";
  config.Artwork.Prefix = "art";
  config.Artwork.Width = 4;
  config.Artwork.Height = 3;
  DNA dna;
  dna.Bases = {Base{"layer", layer, 100, false, "red"}};

  const Status made = CreateArtwork(dna, config, 0);
  ASSERT_TRUE(made.ok()) << made.message();
  ASSERT_TRUE(CreateGifArtwork(dna, config, 0).ok());
  std::string error;
  const test_support::PngImage png =
      test_support::ReadPngBytes(test_support::ReadFileBytes(temp.Path("images/art-1.png"), error));
  ASSERT_EQ(error, "");
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgba[0], 200);
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.Path("gifs/art-1.gif")));

  dna.Bases[0].Path = temp.Path("missing.png");
  const Status failed = CreateArtwork(dna, config, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("missing.png"), std::string::npos) << failed.message();
}

}  // namespace
}  // namespace tessellor
