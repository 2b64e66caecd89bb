// Animated elements: every format decoded from fixtures made here with the formats' own
// libraries (giflib, libspng + hand-made APNG chunks, libwebp's encoder), compared frame by
// frame with the frames worked out by hand; the hostile files refused by name.
#include "imaging/animation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "imaging/decode.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"

namespace tessellor::imaging {
namespace {

using test_support::AppendBigEndian32;
using Rgba = std::array<uint8_t, 4>;

// Frames written as rows of letters: R red, G green, B blue, W white, Y (127,128,0), and
// g half-transparent green, '.' transparent black.
std::vector<uint8_t> Pixels(const std::vector<std::string>& rows) {
  static const std::map<char, Rgba> kColours = {
      {'R', {255, 0, 0, 255}},     {'G', {0, 255, 0, 255}},   {'B', {0, 0, 255, 255}},
      {'W', {255, 255, 255, 255}}, {'Y', {127, 128, 0, 255}}, {'g', {0, 255, 0, 128}},
      {'.', {0, 0, 0, 0}}};
  std::vector<uint8_t> out;
  for (const std::string& row : rows) {
    for (const char c : row) {
      const Rgba& rgba = kColours.at(c);
      out.insert(out.end(), rgba.begin(), rgba.end());
    }
  }
  return out;
}

struct Expected {
  std::vector<std::string> rows;
  uint64_t delay;
};

void ExpectFrames(const Result<AnimatedElement>& element, const std::vector<Expected>& frames) {
  ASSERT_TRUE(element.ok()) << element.message();
  ASSERT_EQ(element->frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Picture& picture = element->frames[i].picture;
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(picture.width, frames[i].rows[0].size());
    EXPECT_EQ(picture.height, frames[i].rows.size());
    EXPECT_EQ(picture.rgba8, Pixels(frames[i].rows));
    EXPECT_EQ(element->frames[i].delay, frames[i].delay);
  }
}

// ---------------------------------------------------------------------------------------
// GIF

test_support::GifSpec FourFrameGif() {
  test_support::GifSpec spec;
  spec.width = 4;
  spec.height = 3;
  spec.global_colours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  spec.loop_count = 0;
  // All red, kept; delay 0 shows as 10.
  spec.frames.push_back({0, 0, 4, 3, {}, std::vector<uint8_t>(12, 1), -1, 0, 1, true, false});
  // Green square with a transparent corner, cleared after; delay 1 shows as 10.
  spec.frames.push_back({1, 1, 2, 2, {}, {2, 2, 2, 0}, 0, 1, 2, true, false});
  // Blue corner, then back to what was before it.
  spec.frames.push_back({0, 0, 1, 1, {}, {3}, -1, 5, 3, true, false});
  // White corner, interlaced.
  spec.frames.push_back({3, 2, 1, 1, {}, {4}, -1, 7, 0, true, true});
  return spec;
}

TEST(AnimationGif, DisposalTransparencyAndDelaysAsBrowsersShowThem) {
  const std::vector<uint8_t> gif = test_support::EncodeGifFixture(FourFrameGif());
  EXPECT_EQ(DetectAnimation(gif), AnimationKind::kGif);
  const Result<AnimatedElement> element = DecodeAnimation(gif, 100, 100);
  ExpectFrames(element, {{{"RRRR", "RRRR", "RRRR"}, 10},
                         {{"RRRR", "RGGR", "RGRR"}, 10},
                         {{"BRRR", "R..R", "R..R"}, 5},
                         {{"RRRR", "R..R", "R..W"}, 7}});
  EXPECT_EQ(element->time_base, 100u);
  EXPECT_EQ(LoopTicks(*element), 32u);

  // Cut to a smaller canvas, the same frames without what lies beyond it.
  ExpectFrames(
      DecodeAnimation(gif, 3, 2),
      {{{"RRR", "RRR"}, 10}, {{"RRR", "RGG"}, 10}, {{"BRR", "R.."}, 5}, {{"RRR", "R.."}, 7}});
}

TEST(AnimationGif, StillDecodingIsUnchanged) {
  const std::vector<uint8_t> gif = test_support::EncodeGifFixture(FourFrameGif());
  Picture still;
  ASSERT_TRUE(DecodeImage(gif, still).ok());
  EXPECT_EQ(still.width, 4u);
  EXPECT_EQ(still.rgba8, Pixels({"RRRR", "RRRR", "RRRR"}));
  // One image is no animation.
  test_support::GifSpec one = FourFrameGif();
  one.frames.resize(1);
  EXPECT_EQ(DetectAnimation(test_support::EncodeGifFixture(one)), AnimationKind::kNone);
}

// A GIF of `frames` one-pixel frames on a `width` x `height` screen, written byte by byte.
std::vector<uint8_t> TinyFramesGif(uint32_t frames, uint16_t width, uint16_t height) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  out.insert(out.end(), {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                         static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0x80, 0,
                         0, 0, 0, 0, 255, 255, 255});
  for (uint32_t i = 0; i < frames; ++i) {
    // 1x1 at (0, 0); LZW code size 2: clear (4), index 1, end (5) in 3-bit codes.
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x4C, 0x01, 0x00});
  }
  out.push_back(0x3B);
  return out;
}

TEST(AnimationGif, HostileFilesRefusedByNameBeforeDecoding) {
  const std::vector<uint8_t> sane = TinyFramesGif(3, 1, 1);
  ASSERT_TRUE(DecodeAnimation(sane, 10, 10).ok()) << DecodeAnimation(sane, 10, 10).message();

  EXPECT_EQ(DecodeAnimation(TinyFramesGif(100000, 1, 1), 10, 10).message(),
            "gif: more than 3000 frames");
  EXPECT_EQ(DecodeAnimation(TinyFramesGif(2, 65535, 65535), 10, 10).message(),
            "gif: logical screen of 65535x65535 is beyond the limit of 268435456 pixels");

  const std::vector<uint8_t> gif = test_support::EncodeGifFixture(FourFrameGif());
  for (size_t cut : {gif.size() - 4, gif.size() - 9}) {
    const std::vector<uint8_t> truncated(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(cut));
    const std::string message = DecodeAnimation(truncated, 10, 10).message();
    EXPECT_NE(message.find("frame 3 is truncated"), std::string::npos) << message;
  }

  // A budget too small for the frames, checked before any is decoded.
  AnimationLimits small;
  small.max_bytes = 100;
  EXPECT_EQ(DecodeAnimation(gif, 100, 100, small).message(),
            "gif: 4 frames of 4x3 take more than the limit of 100 bytes decoded");
}

// ---------------------------------------------------------------------------------------
// APNG

struct ApngFrameSpec {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> rows;
  uint16_t delay_num = 1, delay_den = 10;
  uint8_t dispose = 0, blend = 0;
};

// The zlib stream of an RGBA8 picture, as libspng writes it.
std::vector<uint8_t> ImageData(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  test_support::PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.colour_type = 6;
  spec.data = rgba;
  return test_support::ReadPngBytes(test_support::EncodePngFixture(spec)).zlib;
}

struct ApngOptions {
  bool default_is_frame = true;
  int skip_sequence_at = -1;  // a gap in the sequence numbers before this chunk
  std::optional<uint32_t> announced_frames;
};

std::vector<uint8_t> BuildApng(uint32_t width, uint32_t height,
                               const std::vector<ApngFrameSpec>& frames,
                               const ApngOptions& options = {}) {
  std::vector<uint8_t> png(test_support::kPngSignature.begin(), test_support::kPngSignature.end());
  std::vector<uint8_t> ihdr;
  AppendBigEndian32(ihdr, width);
  AppendBigEndian32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  test_support::AppendPngChunk(png, "IHDR", ihdr);
  std::vector<uint8_t> actl;
  AppendBigEndian32(actl, options.announced_frames.value_or(static_cast<uint32_t>(frames.size())));
  AppendBigEndian32(actl, 0);
  test_support::AppendPngChunk(png, "acTL", actl);
  uint32_t sequence = 0;
  int chunk = 0;
  auto next_number = [&]() {
    if (chunk++ == options.skip_sequence_at) ++sequence;
    return sequence++;
  };
  if (!options.default_is_frame) {
    test_support::AppendPngChunk(
        png, "IDAT",
        ImageData(width, height, std::vector<uint8_t>(size_t{width} * height * 4, 77)));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const ApngFrameSpec& f = frames[i];
    std::vector<uint8_t> fctl;
    AppendBigEndian32(fctl, next_number());
    for (uint32_t v : {f.width, f.height, f.x, f.y}) AppendBigEndian32(fctl, v);
    fctl.insert(fctl.end(),
                {static_cast<uint8_t>(f.delay_num >> 8), static_cast<uint8_t>(f.delay_num),
                 static_cast<uint8_t>(f.delay_den >> 8), static_cast<uint8_t>(f.delay_den),
                 f.dispose, f.blend});
    test_support::AppendPngChunk(png, "fcTL", fctl);
    std::vector<uint8_t> data = ImageData(f.width, f.height, Pixels(f.rows));
    if (i == 0 && options.default_is_frame) {
      test_support::AppendPngChunk(png, "IDAT", data);
    } else {
      // Two fdAT chunks, so a frame's data is joined from parts.
      const size_t half = data.size() / 2;
      for (auto [from, to] : {std::pair{size_t{0}, half}, std::pair{half, data.size()}}) {
        std::vector<uint8_t> fdat;
        AppendBigEndian32(fdat, next_number());
        fdat.insert(fdat.end(), data.begin() + static_cast<ptrdiff_t>(from),
                    data.begin() + static_cast<ptrdiff_t>(to));
        test_support::AppendPngChunk(png, "fdAT", fdat);
      }
    }
  }
  test_support::AppendPngChunk(png, "IEND", {});
  return png;
}

std::vector<ApngFrameSpec> FourApngFrames() {
  return {
      {0, 0, 4, 3, {"RRRR", "RRRR", "RRRR"}, 1, 10, 0, 0},
      // Half-transparent green over red, cleared after.
      {1, 1, 2, 2, {"gg", "gg"}, 1, 20, 1, 1},
      // Blue corner for no time at all (0/0 is 0/100), then back to what was before it.
      {0, 0, 1, 1, {"B"}, 0, 0, 2, 0},
      // A transparent pixel replacing red.
      {3, 2, 1, 1, {"."}, 3, 100, 0, 0},
  };
}

TEST(AnimationApng, BlendAndDisposeOperationsExactly) {
  // The default image is the first frame, or not part of the animation at all.
  for (const bool default_is_frame : {true, false}) {
    SCOPED_TRACE(default_is_frame);
    const std::vector<uint8_t> apng =
        BuildApng(4, 3, FourApngFrames(), {default_is_frame, -1, std::nullopt});
    EXPECT_EQ(DetectAnimation(apng), AnimationKind::kApng);
    const Result<AnimatedElement> element = DecodeAnimation(apng, 100, 100);
    // Delays 1/10, 1/20, 0, 3/100 on one time base of 100.
    ExpectFrames(element, {{{"RRRR", "RRRR", "RRRR"}, 10},
                           {{"RRRR", "RYYR", "RYYR"}, 5},
                           {{"BRRR", "R..R", "R..R"}, 0},
                           {{"RRRR", "R..R", "R..."}, 3}});
    EXPECT_EQ(element->time_base, 100u);
  }
  // The still path still takes the default image.
  Picture still;
  ASSERT_TRUE(
      DecodeImage(BuildApng(4, 3, FourApngFrames(), {false, -1, std::nullopt}), still).ok());
  EXPECT_EQ(still.rgba8, std::vector<uint8_t>(48, 77));
}

TEST(AnimationApng, HostileFilesRefusedByName) {
  const std::vector<ApngFrameSpec> frames = FourApngFrames();
  EXPECT_EQ(DecodeAnimation(BuildApng(4, 3, frames, {true, 3, std::nullopt}), 10, 10).message(),
            "apng: sequence number 4 where 3 was due (a gap or a reordering)");
  std::vector<ApngFrameSpec> outside = frames;
  outside[3].x = 4;
  EXPECT_EQ(DecodeAnimation(BuildApng(4, 3, outside), 10, 10).message(),
            "apng: frame 3 leaves the canvas: 1x1 at (4, 2) on 4x3");
  ApngOptions bomb;
  bomb.announced_frames = 100000;
  EXPECT_EQ(DecodeAnimation(BuildApng(4, 3, frames, bomb), 10, 10).message(),
            "apng: 100000 frames, more than the limit of 3000");
  ApngOptions fewer;
  fewer.announced_frames = 5;
  EXPECT_EQ(DecodeAnimation(BuildApng(4, 3, frames, fewer), 10, 10).message(),
            "apng: acTL announces 5 frames, the file holds 4");
  const std::vector<uint8_t> apng = BuildApng(4, 3, frames);
  const std::vector<uint8_t> truncated(apng.begin(), apng.end() - 20);
  EXPECT_EQ(DecodeAnimation(truncated, 10, 10).message(), "apng: file truncated before IEND");
  std::vector<uint8_t> damaged = apng;
  const auto fdat =
      std::find_end(damaged.begin(), damaged.end(), std::begin("fdAT"), std::begin("fdAT") + 4);
  fdat[9] ^= 1;  // a byte of the image data after the sequence number
  EXPECT_EQ(DecodeAnimation(damaged, 10, 10).message().rfind("apng: damaged fdAT chunk", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// WebP

std::vector<uint8_t> BuildWebp(const std::vector<std::vector<std::string>>& frames,
                               const std::vector<int>& timestamps) {
  const int width = static_cast<int>(frames[0][0].size());
  const int height = static_cast<int>(frames[0].size());
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.exact = 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    const std::vector<uint8_t> rgba = Pixels(frames[i]);
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), width * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamps[i], &config));
    WebPPictureFree(&picture);
  }
  EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamps.back(), nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(AnimationWebp, FramesAndDurations) {
  const std::vector<std::vector<std::string>> frames = {
      {"RRRR", "RRRR", "RRRR"}, {"RRRR", "RGGR", "RGG."}, {"BRRR", "RGGR", "RRRR"}};
  const std::vector<uint8_t> webp = BuildWebp(frames, {0, 100, 250, 400});
  EXPECT_EQ(DetectAnimation(webp), AnimationKind::kWebp);
  const Result<AnimatedElement> element = DecodeAnimation(webp, 100, 100);
  ExpectFrames(element, {{frames[0], 100}, {frames[1], 150}, {frames[2], 150}});
  EXPECT_EQ(element->time_base, 1000u);

  // Truncated: refused by the demuxer before a frame is decoded.
  const std::vector<uint8_t> truncated(webp.begin(), webp.end() - 10);
  EXPECT_EQ(DecodeAnimation(truncated, 10, 10).message(), "webp: damaged or truncated file");
  // Stills stay refused as before.
  Picture still;
  EXPECT_EQ(DecodeImage(webp, still).message(), "image: unknown format");
}

// ---------------------------------------------------------------------------------------
// Frame folders

class AnimationFrameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("frames-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "frames");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void WriteFrame(const std::string& name, const std::vector<std::string>& rows) {
    test_support::PngSpec spec;
    spec.width = static_cast<uint32_t>(rows[0].size());
    spec.height = static_cast<uint32_t>(rows.size());
    spec.colour_type = 6;
    spec.data = Pixels(rows);
    const std::vector<uint8_t> png = test_support::EncodePngFixture(spec);
    std::ofstream(root_ / "frames" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  Result<AnimatedElement> Decode(uint32_t width = 100, uint32_t height = 100) {
    Result<Folder> folder = Folder::Open((root_ / "frames").string());
    EXPECT_TRUE(folder.ok()) << folder.message();
    return DecodeFrameFolder(*folder, 12, width, height);
  }

  std::filesystem::path root_;
};

TEST_F(AnimationFrameFolder, NumericOrderOneFrameEach) {
  const std::vector<std::vector<std::string>> frames = {
      {"RRR", "RRR"}, {"GGG", "G.G"}, {"BBB", "BBB"}};
  // 10.png comes after 9.png, not after 1.png.
  for (int i = 0; i < 11; ++i) WriteFrame(std::to_string(i) + ".png", frames[i % 3]);
  const Result<AnimatedElement> element = Decode();
  std::vector<Expected> expected;
  for (int i = 0; i < 11; ++i) expected.push_back({frames[i % 3], 1});
  ExpectFrames(element, expected);
  EXPECT_EQ(element->time_base, 12u);
  ExpectFrames(Decode(2, 1), {{{"RR"}, 1},
                              {{"GG"}, 1},
                              {{"BB"}, 1},
                              {{"RR"}, 1},
                              {{"GG"}, 1},
                              {{"BB"}, 1},
                              {{"RR"}, 1},
                              {{"GG"}, 1},
                              {{"BB"}, 1},
                              {{"RR"}, 1},
                              {{"GG"}, 1}});
}

TEST_F(AnimationFrameFolder, GapsStrangersAndLinksOutRefused) {
  WriteFrame("0.png", {"R"});
  WriteFrame("2.png", {"R"});
  EXPECT_EQ(Decode().message(),
            "frame folder: 1.png is missing: frames run from 0.png without gaps");
  WriteFrame("1.png", {"R"});
  ASSERT_TRUE(Decode().ok());

  for (const char* stranger : {"notes.txt", "01.png", "3.PNG"}) {
    std::ofstream(root_ / "frames" / stranger) << "x";
    EXPECT_EQ(Decode().message(), std::string("frame folder: \"") + stranger +
                                      "\" is not a frame (only 0.png, 1.png, ... may be there)");
    std::filesystem::remove(root_ / "frames" / stranger);
  }
  std::filesystem::create_directory(root_ / "frames" / "3.png");
  EXPECT_NE(Decode().message().find("\"3.png\" is not a frame"), std::string::npos);
  std::filesystem::remove(root_ / "frames" / "3.png");

  WriteFrame("../outside.png", {"R"});
  std::filesystem::create_symlink(root_ / "outside.png", root_ / "frames" / "3.png");
  const std::string message = Decode().message();
  EXPECT_EQ(message.rfind("frame folder: 3.png: ", 0), 0u) << message;
  std::filesystem::remove(root_ / "frames" / "3.png");

  WriteFrame("3.png", {"RR"});
  EXPECT_EQ(Decode().message(), "frame folder: 3.png is 2x1, 0.png is 1x1");
}

}  // namespace
}  // namespace tessellor::imaging
