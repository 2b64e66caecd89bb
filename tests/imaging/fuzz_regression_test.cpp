// Replays every kept fuzz input (the seed corpora and the inputs that once broke the code)
// through the very checks the fuzz targets make, so the ordinary and the sanitizer test
// runs catch a finding coming back. Also pins down the fixes of the decoder's findings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_checks.hpp"
#include "imaging/decode.hpp"
#include "imaging/gif_writer.hpp"
#include "support/png.hpp"
#include "support/status_printer.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Check = std::string (*)(std::span<const uint8_t>);

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Regular files of a folder in name order; none when the folder does not exist.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Target {
  const char* name;
  Check check;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, EveryKeptInputPassesTheTargetsCheck) {
  const fs::path root = fs::path(TESSELLOR_SOURCE_DIR) / "fuzz";
  const std::vector<fs::path> corpus = FilesIn(root / "corpus" / GetParam().name);
  // An empty corpus would mean the folder moved and nothing was replayed.
  ASSERT_FALSE(corpus.empty()) << (root / "corpus" / GetParam().name);
  std::vector<fs::path> inputs = FilesIn(root / "regressions" / GetParam().name);
  inputs.insert(inputs.end(), corpus.begin(), corpus.end());
  for (const fs::path& input : inputs) {
    const Bytes bytes = ReadFile(input);
    EXPECT_EQ(GetParam().check(bytes), "") << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         ::testing::Values(Target{"config", fuzz::CheckConfig},
                                           Target{"count", fuzz::CheckCount},
                                           Target{"decode", fuzz::CheckDecode},
                                           Target{"writers", fuzz::CheckWriters},
                                           Target{"filename", fuzz::CheckElementFileName},
                                           Target{"metadata", fuzz::CheckMetadata}),
                         [](const auto& target) { return std::string(target.param.name); });

// ---------------------------------------------------------------------------------------
// A few bytes declaring a large picture used to make the decoder allocate and clear the
// whole pixel buffer before it found the data missing. Such files are refused up front;
// pictures that really are that compressible still decode.

using test_support::AppendBigEndian32;
using test_support::AppendPngChunk;

// A PNG with the given header whose image data is `raw` (filter bytes included) at zlib's
// strongest compression.
Bytes MakePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
              const Bytes& raw) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  AppendBigEndian32(ihdr, width);
  AppendBigEndian32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  AppendPngChunk(out, "IHDR", ihdr);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes idat(size);
  EXPECT_EQ(compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  idat.resize(size);
  AppendPngChunk(out, "IDAT", idat);
  AppendPngChunk(out, "IEND", {});
  return out;
}

TEST(DecodeFindings, DataFarTooShortForTheDeclaredPngIsRefusedByBothPaths) {
  // 16384 x 16384 at 16-bit RGBA would be 2 GiB decoded; the file holds a few rows.
  const Bytes rows(4 * (1 + 16384 * 8), 0);
  const Bytes png = MakePng(16384, 16384, 16, 6, rows);
  imaging::Picture picture;
  EXPECT_EQ(imaging::DecodeImage(png, picture),
            Status::Error("png: image data too short for the image size"));
  EXPECT_EQ(imaging::DecodePngWithLibspng(png, picture),
            Status::Error("png: image data too short for the image size"));
  const Bytes rgba8 = MakePng(16384, 16384, 8, 6, Bytes(1 + 16384 * 4, 0));
  EXPECT_EQ(imaging::DecodeImage(rgba8, picture),
            Status::Error("png: image data too short for the image size"));
}

TEST(DecodeFindings, MaximallyCompressedPngStillDecodes) {
  // All-zero samples are deflate's best case, near its 1032:1 limit.
  for (uint8_t depth : {uint8_t{8}, uint8_t{16}}) {
    SCOPED_TRACE(depth);
    const uint32_t side = 1024;
    const Bytes raw(side * (1 + size_t{side} * 4 * depth / 8), 0);
    const Bytes png = MakePng(side, side, depth, 6, raw);
    ASSERT_LT(png.size() * 500, raw.size());  // the case is as compressed as intended
    imaging::Picture picture;
    ASSERT_EQ(imaging::DecodeImage(png, picture), Status::Ok());
    EXPECT_EQ(picture.width, side);
    EXPECT_EQ(picture.height, side);
  }
}

TEST(DecodeFindings, GifFrameLargerThanItsDataCanHoldIsRefused) {
  const Bytes gif = ReadFile(fs::path(TESSELLOR_SOURCE_DIR) / "fuzz" / "regressions" / "decode" /
                             "oom-gif-frame-larger-than-its-data.gif");
  ASSERT_FALSE(gif.empty());
  imaging::Picture picture;
  EXPECT_EQ(imaging::DecodeImage(gif, picture),
            Status::Error("gif: image data too short for the image size"));
}

TEST(DecodeFindings, MaximallyCompressedGifStillDecodes) {
  // One colour throughout: the longest LZW strings our encoder makes.
  imaging::Animation animation;
  animation.x1 = animation.y1 = 2048;
  imaging::Frame frame;
  frame.width = frame.height = 2048;
  frame.indices.assign(size_t{2048} * 2048, 7);
  animation.frames.push_back(frame);
  animation.delays.push_back(1);
  animation.disposals.push_back(0);
  Bytes gif;
  ASSERT_EQ(imaging::EncodeGif(animation, gif), Status::Ok());
  imaging::Picture picture;
  ASSERT_EQ(imaging::DecodeImage(gif, picture), Status::Ok());
  EXPECT_EQ(picture.width, 2048u);
  EXPECT_EQ(picture.height, 2048u);
}

}  // namespace
}  // namespace tessellor
