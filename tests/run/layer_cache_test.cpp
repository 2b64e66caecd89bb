// Layer loading with remembered pictures: what is drawn must be exactly what a fresh decode
// of the file draws, and a changed file must never be served from memory.
#include "run/layer_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "imaging/composite.hpp"
#include "imaging/decode.hpp"
#include "imaging/frame.hpp"
#include "imaging/png_writer.hpp"
#include "support/status_printer.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

class LayerCacheThreaded : public testing::Test {
 protected:
  void SetUp() override { dir_ = temp_.dir(); }

  // Writes a layer file (our own encoder is fine here: both sides decode the same bytes).
  std::string Write(const std::string& name, const imaging::Canvas& canvas) {
    std::vector<uint8_t> png;
    EXPECT_EQ(imaging::EncodePng(canvas, imaging::PngCompression::kFastest, png), Status::Ok());
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path;
  }

  test_support::TempDir temp_{"tessellor-layer-cache"};
  std::string dir_;
};

// A premultiplied canvas whose visible pixels lie only inside [x0, x1) x [y0, y1).
imaging::Canvas Speckled(uint32_t side, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                         uint32_t seed) {
  imaging::Canvas canvas{side, side, std::vector<uint8_t>(size_t{side} * side * 4, 0)};
  std::mt19937 rng(seed);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = &canvas.rgba[(size_t{y} * side + x) * 4];
      const uint8_t a = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
      for (int c = 0; c < 3; ++c) p[c] = a == 0 ? 0 : static_cast<uint8_t>(rng() % (a + 1));
      p[3] = a;
    }
  }
  return canvas;
}

TEST_F(LayerCacheThreaded, RememberedPicturesDrawExactlyLikeAFreshDecode) {
  struct Case {
    uint32_t x0, y0, x1, y1;
  };
  const Case cases[] = {{5, 7, 20, 11},
                        {0, 0, 32, 32},
                        {31, 0, 32, 1},
                        {0, 31, 1, 32},
                        {10, 10, 10, 10} /* nothing visible */};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
    const std::string path =
        Write("layer" + std::to_string(seed) + ".png", Speckled(32, c.x0, c.y0, c.x1, c.y1, seed));
    ++seed;

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    imaging::Picture fresh;
    ASSERT_EQ(imaging::DecodeImage(bytes, fresh), Status::Ok());

    LayerMemory memory(uint64_t{1} << 20);
    LayerScratch scratch;
    for (int use = 0; use < 3; ++use) {  // the first decodes afresh, the others from memory
      LoadedLayer loaded = use == 0 ? LoadLayer(path, /*png_only=*/true)
                                    : LoadLayer(path, /*png_only=*/true, memory, scratch);
      ASSERT_EQ(loaded.failure, LoadFailure::kNone) << loaded.status.message();
      for (uint8_t alpha : {uint8_t{255}, uint8_t{127}}) {
        imaging::Canvas expected{40, 36, std::vector<uint8_t>(40 * 36 * 4, 0)};
        imaging::FillCanvas(expected, 10, 200, 30);
        imaging::Canvas actual = expected;
        imaging::CompositeOver(expected, fresh, alpha);
        imaging::CompositeOver(actual, *loaded.picture, alpha);
        EXPECT_EQ(actual.rgba, expected.rgba);

        imaging::Frame expected_frame{30, 34, {}}, actual_frame{30, 34, {}};
        imaging::RenderFrame(expected_frame, fresh, alpha);
        imaging::RenderFrame(actual_frame, *loaded.picture, alpha);
        EXPECT_EQ(actual_frame.indices, expected_frame.indices);
      }
    }
  }
}

TEST_F(LayerCacheThreaded, AChangedFileIsDecodedAgain) {
  const std::string path = Write("a.png", Speckled(8, 0, 0, 8, 8, 3));
  LayerMemory memory(uint64_t{1} << 20);
  LayerScratch scratch;
  LoadedLayer first = LoadLayer(path, false, memory, scratch);
  ASSERT_EQ(first.failure, LoadFailure::kNone);

  // Same size, other pixels, other modification time.
  imaging::Canvas other = Speckled(8, 0, 0, 8, 8, 4);
  const std::string replaced = Write("b.png", other);
  std::filesystem::rename(replaced, path);
  LoadedLayer second = LoadLayer(path, false, memory, scratch);
  ASSERT_EQ(second.failure, LoadFailure::kNone);
  EXPECT_NE(second.picture, first.picture);
  EXPECT_FALSE(second.identity == first.identity);

  // Nor is a file that is gone.
  std::filesystem::remove(path);
  LoadedLayer missing = LoadLayer(path, false, memory, scratch);
  EXPECT_EQ(missing.failure, LoadFailure::kOpen);
}

// A small layer memory keeps the most recently used pictures that fit and decodes the
// others again; a picture larger than the whole budget is never kept.
TEST_F(LayerCacheThreaded, ASmallMemoryEvictsTheLeastRecentlyUsed) {
  const std::string a = Write("a.png", Speckled(16, 0, 0, 16, 16, 5));
  const std::string b = Write("b.png", Speckled(16, 0, 0, 16, 16, 6));
  const std::string c = Write("c.png", Speckled(16, 0, 0, 16, 16, 7));
  const std::string big = Write("big.png", Speckled(64, 0, 0, 64, 64, 8));
  LayerScratch scratch;
  const uint64_t one = imaging::PictureBytes(*LoadLayer(a, false).picture);
  LayerMemory memory(2 * one + one / 2);  // room for two of the small pictures
  auto load = [&](const std::string& path) {
    return LoadLayer(path, false, memory, scratch).picture;
  };

  auto first_a = load(a);
  auto first_b = load(b);
  EXPECT_EQ(load(a), first_a);  // both kept; a is now the most recent
  auto first_c = load(c);       // evicts b
  EXPECT_EQ(load(a), first_a);
  EXPECT_EQ(load(c), first_c);
  EXPECT_NE(load(b), first_b);  // decoded again (and evicts a)
  EXPECT_NE(load(a), first_a);

  auto first_big = load(big);
  EXPECT_NE(load(big), first_big);  // too large to keep at all
}

// Decoding ahead fills only the free room: it pushes nothing out, stops (false) at the first
// picture that does not fit, passes over unreadable files, and what it kept is what a later
// load returns.
TEST_F(LayerCacheThreaded, PrefetchFillsOnlyTheFreeRoom) {
  const std::string a = Write("a.png", Speckled(16, 0, 0, 16, 16, 5));
  const std::string b = Write("b.png", Speckled(16, 0, 0, 16, 16, 6));
  const std::string c = Write("c.png", Speckled(16, 0, 0, 16, 16, 7));
  const std::string broken = dir_ + "/broken.png";
  std::ofstream(broken) << "not a picture";
  LayerScratch scratch;
  const uint64_t one = imaging::PictureBytes(*LoadLayer(a, false).picture);
  LayerMemory memory(2 * one + one / 2);

  auto kept_a = LoadLayer(a, false, memory, scratch).picture;
  EXPECT_TRUE(PrefetchLayer(a, memory, scratch));  // already there
  EXPECT_TRUE(PrefetchLayer(broken, memory, scratch));
  EXPECT_TRUE(PrefetchLayer(dir_ + "/missing.png", memory, scratch));
  EXPECT_TRUE(PrefetchLayer(b, memory, scratch));
  EXPECT_FALSE(PrefetchLayer(c, memory, scratch));  // would push a or b out

  EXPECT_EQ(LoadLayer(a, false, memory, scratch).picture, kept_a);
  auto kept_b = LoadLayer(b, false, memory, scratch).picture;
  EXPECT_EQ(LoadLayer(b, false, memory, scratch).picture, kept_b);
  EXPECT_EQ(LoadLayer(broken, false, memory, scratch).failure, LoadFailure::kRead);
}

}  // namespace
}  // namespace tessellor
