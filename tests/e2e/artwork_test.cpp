// End-to-end tests of the still and animated writers and their metadata documents: the
// real binary draws one artwork, and its files are read back with libspng and giflib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fixtures.hpp"

namespace tessellor {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using test_support::DnaId;
using namespace test_support::icons;
using Pixels = std::vector<uint8_t>;

using test_support::BaseConfig;
using test_support::Layer;

// Pixels are four bytes in red, green, blue, alpha order, with colour not premultiplied by alpha.
// The layers handed to WritePngRgba8 and the expected buffers compared with PngImage::rgba are
// both built this way, so a change of order here would break both sides.
void Push(Pixels& pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  pixels.push_back(r);
  pixels.push_back(g);
  pixels.push_back(b);
  pixels.push_back(a);
}

// The block may be longer than one pixel: the layer stacking test passes a whole row of three
// pixels and repeats it for two rows. With times at 0 the result is empty.
Pixels Repeat(const Pixels& pixel, size_t times) {
  Pixels out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// The last console line, without its timestamp.
std::string LastLine(const test_support::RunResult& run) {
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  // A run that printed nothing to stderr gives an empty string rather than calling back() on an
  // empty vector, so the caller's comparison fails with a readable message.
  return lines.empty() ? std::string() : lines.back();
}

// ---------------------------------------------------------------------------------------
// Stills

TEST(ArtworkE2e, StillPixelsFollowTheCompositingRule) {
  // One picture drawn from a single layer. An empty background leaves the canvas transparent. The
  // opacity is a fraction up to 1 and a percentage above it: 1 and 100 both give full coverage,
  // while 0.5 and 50 both give half.
  struct Case {
    std::string name;
    std::string background;
    double opacity;
    test_support::PngSpec layer;
    uint32_t width, height;  // canvas
    // It follows from the finished pixels and not from the layer's own kind: 2 (RGB) when every
    // written pixel is opaque, 6 (RGBA) as soon as one is not. The same palette layer gives 6 on a
    // clear canvas and 2 over a background.
    uint8_t colour_type;     // of the written PNG
    Pixels expected;
  };
  // The remaining PngSpec fields keep their defaults, so this helper suits only 8-bit RGBA data of
  // w * h * 4 bytes. The other PNG kinds are filled in by hand below.
  auto rgba = [](uint32_t w, uint32_t h, Pixels data) {
    test_support::PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.data = std::move(data);
    return spec;
  };
  // A 4x4 layer of distinct opaque pixels.
  Pixels gradient;
  // Every pixel differs, so a shifted, flipped or transposed copy can't pass. The largest red is
  // 15 * 16 = 240, which still fits in a byte.
  for (uint8_t i = 0; i < 16; ++i) Push(gradient, uint8_t(i * 16), uint8_t(255 - i), 7, 255);
  const Pixels clear = {0, 0, 0, 0};
  test_support::PngSpec indexed;
  indexed.width = 2;
  indexed.height = 1;
  indexed.colour_type = 3;
  indexed.palette = {{90, 90, 90}, {10, 20, 30}};
  // A trns list may be shorter than the palette, and entries past its end are opaque. Here entry 0
  // becomes clear and entry 1 stays solid, so the indices 0, 1 decode to one clear pixel and one
  // of 10, 20, 30.
  indexed.trns = {0};
  indexed.data = {0, 1};
  Pixels big;  // 6x6, cut to the 4x4 canvas
  for (uint8_t i = 0; i < 36; ++i) Push(big, i, uint8_t(i + 100), 0, 255);
  Pixels big_cut;
  // The source index steps by the layer's width of 6 and not by the canvas width of 4. Row 1
  // therefore starts at value 6, and values 4 and 5 from the end of row 0 must not appear.
  for (uint8_t y = 0; y < 4; ++y) {
    for (uint8_t x = 0; x < 4; ++x)
      Push(big_cut, uint8_t(y * 6 + x), uint8_t(y * 6 + x + 100), 0, 255);
  }

  // Other PNG kinds, each drawn at full coverage so the written pixels are the decoded ones.
  test_support::PngSpec wide;  // 16-bit RGBA, opaque: the high byte of each sample is stored
  wide.width = 2;
  wide.height = 1;
  wide.bit_depth = 16;
  // libspng takes 16-bit samples in host byte order for SPNG_FMT_PNG.
  for (uint16_t sample : std::initializer_list<uint16_t>{0x1234, 0xABCD, 0xFF00, 0xFFFF, 0x00FF,
                                                         0x8001, 0x7FFF, 0xFFFF}) {
    // Copying the bytes of the integer keeps the host's order whatever it is. Splitting the sample
    // with shifts would fix one order and feed swapped samples on machines that use the other.
    uint8_t two[2];
    std::memcpy(two, &sample, 2);
    wide.data.push_back(two[0]);
    wide.data.push_back(two[1]);
  }
  test_support::PngSpec interlaced;  // 8-bit RGB, Adam7
  interlaced.width = 5;
  interlaced.height = 5;
  interlaced.colour_type = 2;
  interlaced.interlaced = true;
  // The expected picture is filled in plain row order next to the source data. Adam7 changes only
  // the order in which pixels are stored in the file, so a correct decoder gives the rows back
  // unchanged.
  Pixels interlaced_rgba;
  for (uint8_t i = 0; i < 25; ++i) {
    interlaced.data.push_back(uint8_t(i * 10));
    interlaced.data.push_back(uint8_t(250 - i));
    interlaced.data.push_back(uint8_t(i ^ 0x5A));
    Push(interlaced_rgba, uint8_t(i * 10), uint8_t(250 - i), uint8_t(i ^ 0x5A), 255);
  }
  test_support::PngSpec grey1;  // 1-bit grey: 0 or 255
  grey1.width = 8;
  grey1.height = 1;
  grey1.bit_depth = 1;
  grey1.colour_type = 0;
  // Bits are read from the highest down, so the leftmost pixel is the top bit of 0xB2. The loop
  // below spells out the same eight bits, one pixel for each.
  grey1.data = {0xB2};  // 1 0 1 1 0 0 1 0
  Pixels grey1_rgba;
  for (int bit : {1, 0, 1, 1, 0, 0, 1, 0}) {
    const uint8_t v = bit != 0 ? 255 : 0;
    Push(grey1_rgba, v, v, v, 255);
  }
  test_support::PngSpec grey4;  // 4-bit grey: times 17
  grey4.width = 2;
  grey4.height = 1;
  grey4.bit_depth = 4;
  grey4.colour_type = 0;
  // One byte holds both pixels, the high half first: 3 * 17 = 51 and 12 * 17 = 204, the two greys
  // expected in the table. The factor 17 spreads 0 to 15 over exactly 0 to 255.
  grey4.data = {0x3C};
  test_support::PngSpec grey_alpha;  // grey with alpha, one opaque and one clear pixel
  grey_alpha.width = 2;
  grey_alpha.height = 1;
  grey_alpha.colour_type = 4;
  // The clear pixel has a grey of 50 that must not survive: the table expects 0, 0, 0, 0 for it,
  // because a pixel with no coverage adds nothing to the transparent canvas.
  grey_alpha.data = {100, 255, 50, 0};

  // Some expected values show the arithmetic. Red at half over 51, 170, 102 gives 153, 85, 51.
  // Half black over white gives 128, which is 255 less a coverage of 127. Red 200 at alpha 128
  // comes back as 199, as it does after a trip through 8-bit premultiplied colour: 200 * 128 / 255
  // is 100, and 100 * 255 / 128 is 199.
  const Case cases[] = {
      {"16-bit samples", "", 1, wide, 2, 1, 2, {0x12, 0xAB, 0xFF, 255, 0x00, 0x80, 0x7F, 255}},
      {"interlaced RGB", "", 1, interlaced, 5, 5, 2, interlaced_rgba},
      {"1-bit grey", "", 1, grey1, 8, 1, 2, grey1_rgba},
      {"4-bit grey", "", 1, grey4, 2, 1, 2, {51, 51, 51, 255, 204, 204, 204, 255}},
      {"grey with alpha", "", 1, grey_alpha, 2, 1, 6, {100, 100, 100, 255, 0, 0, 0, 0}},
      {"red at 50 over #33aa66", "#33aa66", 50,
       rgba(4, 4, test_support::SolidRgba(4, 4, 255, 0, 0, 255)), 4, 4, 2,
       Repeat({153, 85, 51, 255}, 16)},
      {"black at 0.5 over white", "#ffffff", 0.5,
       rgba(4, 4, test_support::SolidRgba(4, 4, 0, 0, 0, 255)), 4, 4, 2,
       Repeat({128, 128, 128, 255}, 16)},
      {"straight red 200 alpha 128", "", 1,
       rgba(2, 2, test_support::SolidRgba(2, 2, 200, 0, 0, 128)), 2, 2, 6,
       Repeat({199, 0, 0, 128}, 4)},
      {"opaque covering layer", "", 1, rgba(4, 4, gradient), 4, 4, 2, gradient},
      {"opaque layer at 100", "", 100, rgba(4, 4, gradient), 4, 4, 2, gradient},
      {"layer larger than the canvas", "", 1, rgba(6, 6, big), 4, 4, 2, big_cut},
      {"layer smaller than the canvas",
       "",
       1,
       rgba(1, 1, {9, 8, 7, 255}),
       2,
       1,
       6,
       {9, 8, 7, 255, 0, 0, 0, 0}},
      {"opacity 0 changes nothing", "#FfF", 0, rgba(4, 4, gradient), 2, 2, 2,
       Repeat({255, 255, 255, 255}, 4)},
      {"palette with transparency", "", 1, indexed, 2, 1, 6, {0, 0, 0, 0, 10, 20, 30, 255}},
      {"palette over #f2d3a2",
       "#f2d3a2",
       1,
       indexed,
       3,
       1,
       2,
       {242, 211, 162, 255, 10, 20, 30, 255, 242, 211, 162, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a workspace of its own, so a picture left by the case before can't be
    // mistaken for this one's output.
    test_support::TempWorkspace ws;
    Json config = BaseConfig(c.width, c.height);
    config["artwork"]["background"] = c.background;
    config["layers"] = Json::array({Layer("a", c.opacity)});
    ws.WriteConfig(config.dump());
    ws.WritePng("layers/a/e.png", c.layer);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(LastLine(run), kSuccess + "1 artworks generated successfully");
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    // A file that could not be decoded stops the test here, since the comparisons below would only
    // repeat that one failure as many confusing ones.
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, c.colour_type);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_EQ(png.rgba, c.expected);
    // Neighbouring chunks of one type are folded into one entry, so the encoder may split its data
    // over any number of IDAT chunks. An extra chunk of another type, such as a gamma or text
    // chunk, still fails the match.
    std::vector<std::string> types;
    for (const test_support::PngChunk& chunk : png.chunks) {
      if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
    }
    EXPECT_THAT(types, ElementsAre("IHDR", "IDAT", "IEND"));
  }
}

// Two layers stacked in order, the first lowest; the four compression levels give the same
// picture, and level 1 stores its data uncompressed.
TEST(ArtworkE2e, LayersStackInOrderAtEveryCompressionLevel) {
  Pixels first_result;
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(3, 2);
    config["artwork"]["compression_level"] = level;
    // The array order is the drawing order. If it were reversed, the opaque blue layer would hide
    // the red column completely.
    config["layers"] = Json::array({Layer("bottom", 1), Layer("top", 1)});
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/bottom/b.png", 3, 2, test_support::SolidRgba(3, 2, 0, 0, 255, 255));
    // The top layer covers the middle column only.
    ws.WritePngRgba8("layers/top/t.png", 3, 2, {0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0,
                                                0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0});
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.colour_type, 2);
    // The repeated block is a full row: blue, red, blue. Blue has to show through the clear pixels
    // of the top layer, and since every pixel ends up opaque the file is written as plain RGB.
    EXPECT_EQ(png.rgba, Repeat({0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}, 2));
    if (level == 1) {
      // The zlib stream opens with a two-byte header, so index 2 is the first byte of deflate
      // data. Its lowest bit marks the last block and the next two give the block type, which is
      // why the mask is 0x06; type 0 means stored. The size check keeps the index in range.
      ASSERT_GE(png.zlib.size(), 3u);
      EXPECT_EQ(png.zlib[2] & 0x06, 0);  // first deflate block: stored
    }
  }
}

TEST(ArtworkE2e, CanvasSizeIsTruncatedAndNormalised) {
  struct Case {
    double width, height;
    uint32_t png_width, png_height;
  };
  // The sign is dropped and the fraction is cut off towards zero: 1000.9 becomes 1000, and -4.7 by
  // 3.2 becomes 4 by 3. Rounding would give 1001 and 5 instead.
  const Case cases[] = {{1000.9, 2, 1000, 2}, {4, 3, 4, 3}, {-4, -3, 4, 3}, {-4.7, 3.2, 4, 3}};
  Pixels layer;
  for (uint8_t i = 0; i < 12; ++i) Push(layer, i, uint8_t(i * 20), 3, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(c.width, c.height);
    config["layers"] = Json::array({Layer("a", 1)});
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/e.png", 4, 3, layer);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, c.png_width);
    EXPECT_EQ(png.height, c.png_height);
    // Only the 4x3 canvases match the layer's size, so only there can the picture be compared with
    // the layer byte for byte. The 1000x2 case checks the size alone.
    if (c.png_width == 4) {
      // A negative size is the same picture: the layer sits at the top-left corner.
      EXPECT_EQ(png.colour_type, 2);
      EXPECT_EQ(png.rgba, layer);
    }
  }
}

TEST(ArtworkE2e, EmptyCanvasLeavesAnEmptyFileAndEndsTheRun) {
  struct Case {
    // Kept as JSON values and not as numbers, so that a case can put null in the configuration.
    // The zeros given to BaseConfig are placeholders that get overwritten.
    Json width, height;
    std::string size;
  };
  // A null size counts as 0. A height of -0.5 is cut to 0 before the check, so the message reads
  // 5x0 and shows no sign or fraction.
  const Case cases[] = {{0, 10, "0x10"}, {nullptr, nullptr, "0x0"}, {5, -0.5, "5x0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(0, 0);
    config["artwork"]["width"] = c.width;
    config["artwork"]["height"] = c.height;
    config["layers"] = Json::array({Layer("a", 1)});
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/e.png", 1, 1, test_support::SolidRgba(1, 1, 1, 2, 3, 255));
    // Two artworks are asked for, yet the error for the first must still be the last line, which
    // shows that the run doesn't go on to the second.
    test_support::RunResult run = test_support::Run(ws.dir(), "2\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(LastLine(run), kError +
                                 "unable to encode ./out/images/art-1.png due to an error: "
                                 "png: invalid format: invalid image size: " +
                                 c.size);
    // The file is created before the encoder refuses the size, so it stays behind with no bytes in
    // it. The limit on large canvases works the other way round and leaves no file at all.
    ASSERT_TRUE(ws.Exists("out/images/art-1.png"));
    EXPECT_EQ(ws.ReadFile("out/images/art-1.png"), "");
  }
}

// The program's own limit on the canvas: refused before the file is created.
TEST(ArtworkE2e, CanvasBeyondTheLimitIsRefusedBeforeAnyFile) {
  struct Case {
    double width, height;
    std::string error;
  };
  // 100000 * 100000 is 10,000,000,000 pixels, far above 268,435,456, and the message shows the
  // height after its sign was dropped. For 1e300 the case leaves the error empty, as the size
  // printed for a number beyond any integer range is not pinned down.
  const Case cases[] = {
      {100000, -100000,
       "canvas of 100000x100000 pixels is larger than the limit of 268435456 pixels"},
      {1e300, 1, ""},
      {-1e300, -1e300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(c.width, c.height);
    // The animated export is switched on so that the check for an empty gifs folder means
    // something; without it that folder would have no reason to hold a file.
    config["gif"] = {{"export", true}};
    config["layers"] = Json::array({Layer("a", 1)});
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/e.png", 1, 1, test_support::SolidRgba(1, 1, 1, 2, 3, 255));
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    // No signal means that the program ended by its own decision. A crash while converting 1e300
    // to an integer or while allocating the canvas would show up here and not just as a wrong exit
    // code.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 1);
    const std::string head = kError + "unable to create ./out/images/art-1.png due to an error: ";
    if (c.error.empty()) {
      EXPECT_THAT(LastLine(run), StartsWith(head + "canvas of "));
    } else {
      EXPECT_EQ(LastLine(run), head + c.error);
    }
    EXPECT_THAT(ws.List("out/images"), IsEmpty());
    EXPECT_THAT(ws.List("out/gifs"), IsEmpty());
  }
}

// A bad background ends the run at the first artwork, before any layer is opened (the
// layer here is a link to nothing) and before any file is created.
TEST(ArtworkE2e, BadBackgroundEndsTheRunBeforeAnythingIsOpened) {
  // Together with the accepted #FfF and #33aa66 of the compositing test, these mark the border: a
  // hash sign, then exactly 3 or 6 hexadecimal digits in either case. Each value breaks one part
  // of that: the hash, the length or a digit, the last of them only at its final character.
  for (const char* background :
       {"fff", "#ffff", "#ggg", "#12", "#1234567", "#f2d3a2ff", "#12345g"}) {
    SCOPED_TRACE(background);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(2, 2);
    config["artwork"]["background"] = background;
    config["layers"] = Json::array({Layer("a", 1)});
    ws.WriteConfig(config.dump());
    ws.MakeDir("layers/a");
    // If the layer were opened first, the dangling link would bring up a read error in place of
    // the colour error expected below. That makes the link a probe for the order of the steps.
    ASSERT_EQ(symlink("nowhere.png", ws.Path("layers/a/e.png").c_str()), 0);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(LastLine(run), kError + "unable to get rgba color-value of " + background +
                                 " due to an error: invalid background color provided!!! please "
                                 "add like `#f2d3a2`");
    EXPECT_THAT(ws.List("out/images"), IsEmpty());
  }
}

// A GIF layer, recognised by content whatever its name: the still draws its first frame
// at the frame's offset, the animated writer refuses it.
TEST(ArtworkE2e, GifLayerIsDrawnInTheStillButRefusedByTheGifWriter) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig(4, 4);
  config["layers"] = Json::array({Layer("a", 1)});
  config["gif"] = {{"export", true}};
  config["Metadata"] = {{"export", true}};
  ws.WriteConfig(config.dump());
  test_support::GifSpec gif;
  gif.width = 4;
  gif.height = 4;
  test_support::GifFrameSpec frame;
  // The frame covers (1, 2) and (2, 2) of the canvas. Index 0 is transparent, so the first of the
  // two pixels stays clear and only the second is painted, with 200, 0, 0.
  frame.left = 1;
  frame.top = 2;
  frame.width = 2;
  frame.height = 1;
  frame.colours = {{10, 20, 30}, {200, 0, 0}};
  frame.indices = {0, 1};
  frame.transparent_index = 0;
  // The copy is moved to the top-left corner and made fully opaque, so drawing it by mistake would
  // paint (0, 0) and (1, 0) and spoil the comparison.
  test_support::GifFrameSpec second = frame;  // never drawn: only the first frame counts
  second.left = 0;
  second.top = 0;
  second.indices = {1, 1};
  second.transparent_index = -1;
  gif.frames = {frame, second};
  ws.WriteGif("layers/a/e.png", gif);

  test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  ASSERT_GE(lines.size(), 2u);
  // The artwork's success line comes just before the error, so the still was finished and reported
  // before the animated writer looked at the layer.
  EXPECT_EQ(lines[lines.size() - 2],
            kSuccess + "(1) new artwork generated with dna: " + DnaId(".ae"));
  EXPECT_THAT(lines.back(),
              StartsWith(kError + "unable to read ./layers/a/e.png due to an error: "));
  // The reader's own wording is left open, but some reason has to follow the prefix.
  EXPECT_GT(lines.back().size(),
            (kError + "unable to read ./layers/a/e.png due to an error: ").size());

  test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  ASSERT_EQ(png.error, "");
  // Four rows of four pixels with four bytes each, all clear. The index below is row * width +
  // column, times 4: (2 * 4 + 2) * 4 = 40, so bytes 40 and 43 hold the red and the alpha of the
  // one painted pixel.
  Pixels expected(4 * 4 * 4, 0);
  const size_t at = (2 * 4 + 2) * 4;  // (2, 2): the frame's second pixel
  expected[at] = 200;
  expected[at + 3] = 255;
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.rgba, expected);
  EXPECT_TRUE(ws.Exists("out/json/art-1.json"));
  // The layer is refused before the animation's file is created, so not even an empty file may
  // appear, unlike the animation that is too wide to encode.
  EXPECT_THAT(ws.List("out/gifs"), IsEmpty());
  EXPECT_THAT(ws.List("out/gif-json"), IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Metadata documents

// The document with its "date" member taken out; the date is checked against the clock.
std::string WithoutDate(const std::string& document, int64_t from, int64_t to) {
  // A document without a date is reported and returned unchanged, so the caller's comparison fails
  // as well. Otherwise the digits become a fixed mark: "date":123, turns into "date":#, and the
  // rest of the text is kept exactly.
  std::smatch match;
  static const std::regex date(R"re("date":(\d+),)re");
  if (!std::regex_search(document, match, date)) {
    ADD_FAILURE() << "no date in " << document;
    return document;
  }
  const int64_t seconds = std::stoll(match[1].str());
  // Both ends count as valid. The clock is read in whole seconds, so a short run can have its
  // start, its date and its end all in the same second.
  EXPECT_GE(seconds, from);
  EXPECT_LE(seconds, to);
  return match.prefix().str() + "\"date\":#," + match.suffix().str();
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ArtworkE2eThreaded, MetadataDocumentsOfBothShapesForStillAndGif) {
  // The id is built from lower-case names with the extension and the ^4 suffix removed, so Body
  // and Red^4.png give .bodyred. The eyes layer is marked hidden and stays out of the id, but it
  // still appears among the attributes.
  const std::string id = DnaId(".bodyred");
  const std::string attributes =
      R"("Attributes":[{"trait_type":"body","value":"red"},{"trait_type":"eyes","value":"dot"}])";
  struct Case {
    std::string name;
    Json metadata;
    std::string still, gif;  // the documents, "date" replaced by #
  };
  const Json solana = {{"symbol", "SYM"},
                       {"seller_fee_basis_points", 500},
                       {"external_url", "https://e.x/a?b=1&c"},
                       {"creators", Json::array({{{"address", "A1"}, {"share", 100}}})}};
  auto eth = [&](const std::string& image) {
    return R"({"name":"art-1","description":"x \u003cb\u003e \u0026 \"q\"","image":")" + image +
           R"(","dna":")" + id + R"(","edition":"1","date":#,)" + attributes +
           R"(,"compiler":"Tessellor Developed By Varnholt"})";
  };
  // This shape has neither an id nor a date, and the image name appears twice: at the top and
  // again in the list of files beside its type. The category stays "image" even for the animated
  // file.
  auto sol = [&](const std::string& image, const std::string& type, const std::string& creators) {
    return R"({"name":"art-1","symbol":"SYM","description":"x \u003cb\u003e \u0026 \"q\"",)"
           R"("seller_fee_basis_points":500,"image":")" +
           image + R"(","external_url":"https://e.x/a?b=1\u0026c","edition":"1",)" + attributes +
           R"(,"properties":{"files":[{"uri":")" + image + R"(","type":")" + type +
           R"("}],"category":"image","creators":)" + creators + "}}";
  };
  const std::string creators = R"([{"address":"A1","share":100}])";
  // Removing the member from the configuration must not remove it from the document: the writer is
  // expected to put null there. The other fields stay as they are, so a difference can only come
  // from the missing creators.
  Json no_creators = solana;
  no_creators.erase("creators");
  // The network name is compared with its case: SOL falls back to the general shape even though a
  // full solana section is present.
  const Case cases[] = {
      {"general shape", {{"network", "eth"}}, eth("art-1.png"), eth("art-1.gif")},
      {"SOL is not sol",
       {{"network", "SOL"}, {"solana", solana}},
       eth("art-1.png"),
       eth("art-1.gif")},
      {"sol shape",
       {{"network", "sol"}, {"solana", solana}},
       sol("art-1.png", "image/png", creators),
       sol("art-1.gif", "image/gif", creators)},
      {"sol without creators",
       {{"network", "sol"}, {"solana", no_creators}},
       sol("art-1.png", "image/png", "null"),
       sol("art-1.gif", "image/gif", "null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    Json config = BaseConfig(2, 2);
    config["layers"] = Json::array({Layer("Body", 1), Layer("eyes", 1, true)});
    config["gif"] = {{"export", true}};
    Json metadata = c.metadata;
    metadata["export"] = true;
    metadata["description"] = "x <b> & \"q\"";
    // No expected document contains this address. The image member is the bare file name, so a
    // writer that began to put the address in front would fail every case.
    metadata["base_url"] = "https://not.used/";
    config["Metadata"] = metadata;
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/Body/Red^4.png", 2, 2, test_support::SolidRgba(2, 2, 255, 0, 0, 255));
    ws.WritePngRgba8("layers/eyes/Dot.png", 1, 1, test_support::SolidRgba(1, 1, 0, 0, 0, 255));
    // The two clock readings enclose the whole run, which gives WithoutDate the tightest range
    // that the test can know.
    const int64_t before = Now();
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    const int64_t after = Now();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string still = ws.ReadFile("out/json/art-1.json");
    std::string gif = ws.ReadFile("out/gif-json/art-1.json");
    // The expected text decides which shape is checked. Only the general one holds a date, and
    // calling WithoutDate on the other would report a failure.
    const bool general = c.still.find("\"dna\"") != std::string::npos;
    if (general) {
      still = WithoutDate(still, before, after);
      gif = WithoutDate(gif, before, after);
    }
    EXPECT_EQ(still, c.still);
    EXPECT_EQ(gif, c.gif);
  }
}

// ---------------------------------------------------------------------------------------
// Animated GIFs

TEST(ArtworkE2e, GifFramesLoopDelayDisposalAndPalette) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig(4, 2);
  config["gif"] = {{"export", true}, {"repeat", 0}, {"delay", 50}};
  // Each layer becomes a frame of its own, drawn on black and not on the frames before it. If the
  // half-covered red of layer b lay on the red of layer a, its frame would be index 240 again and
  // not 114.
  config["layers"] = Json::array({Layer("a", 1), Layer("b", 0.5, true), Layer("c", 1)});
  ws.WriteConfig(config.dump());
  ws.WritePngRgba8("layers/a/red.png", 4, 2, test_support::SolidRgba(4, 2, 255, 0, 0, 255));
  ws.WritePngRgba8("layers/b/red.png", 4, 2, test_support::SolidRgba(4, 2, 255, 0, 0, 255));
  // 3x2 on the 4x2 canvas: the last column stays black.
  ws.WritePngRgba8("layers/c/mix.png", 3, 2,
                   {255, 0,   0,  255, 128, 128, 128, 255, 255, 255, 255, 128,  //
                    200, 100, 50, 255, 9,   9,   9,   0,   0,   0,   0,   0});
  test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  ASSERT_GE(lines.size(), 2u);
  // The id leaves out the hidden layer b, while the frame count below still includes it.
  EXPECT_EQ(lines[lines.size() - 2],
            kSuccess + "(1) new gif generated with dna: " + DnaId(".ared.cmix"));

  test_support::GifImage gif = test_support::ReadGif(ws.Path("out/gifs/art-1.gif"));
  ASSERT_EQ(gif.error, "");
  EXPECT_EQ(gif.version, "GIF89a");
  EXPECT_EQ(gif.width, 4);
  EXPECT_EQ(gif.height, 2);
  EXPECT_EQ(gif.background_index, 0);
  EXPECT_THAT(gif.global_colours, IsEmpty());
  EXPECT_EQ(gif.loop_count, 0);
  ASSERT_EQ(gif.frames.size(), 3u);  // the hidden layer has its frame too
  // Colours go to the nearest palette entry. Half-covered red is 127 on black: 8 away from 0x77
  // and 9 from 0x88, so it takes entry 114. The grey 128 is nearer to 0x88 and takes 136, and so
  // does white at alpha 128. In the third frame, clear pixels and the uncovered last column are 0.
  const std::vector<std::vector<uint8_t>> indices = {
      std::vector<uint8_t>(8, 240), std::vector<uint8_t>(8, 114), {240, 136, 136, 0, 194, 0, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const test_support::GifFrame& frame = gif.frames[i];
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 2);
    EXPECT_FALSE(frame.interlaced);
    EXPECT_TRUE(frame.has_graphic_control);
    // GIF counts delays in hundredths of a second, so 50 is half a second, written without
    // conversion.
    EXPECT_EQ(frame.delay, 50);
    // Disposal 3 restores what was there before the frame, so a viewer doesn't pile the layers up
    // on one another.
    EXPECT_EQ(frame.disposal, 3);
    EXPECT_EQ(frame.transparent_index, -1);
    ASSERT_EQ(frame.local_colours.size(), 256u);
    using Rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(frame.local_colours[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(frame.local_colours[114], (Rgb{0x77, 0, 0}));
    EXPECT_EQ(frame.local_colours[136], (Rgb{0x88, 0x88, 0x88}));
    EXPECT_EQ(frame.local_colours[194], (Rgb{0xcc, 0x44, 0x44}));
    EXPECT_EQ(frame.local_colours[240], (Rgb{0xff, 0, 0}));
    EXPECT_EQ(frame.local_colours[255], (Rgb{0xff, 0xff, 0xff}));
    EXPECT_EQ(frame.indices, indices[i]);
  }
}

TEST(ArtworkE2e, GifLoopExtensionFollowsRepeatAndFrameCount) {
  struct Case {
    int64_t repeat;
    int layers;
    // No value means that the file has no loop extension at all, which differs from 0, the value
    // for looping forever.
    std::optional<int> loop_count;
    int delay;
  };
  // The file stores both numbers in 16 bits, so larger ones keep only their low part: 70000 -
  // 65536 = 4464 and 65536 + 3 becomes 3. A repeat of -1 writes no extension, and neither does a
  // picture with a single frame, whatever its repeat.
  const Case cases[] = {{0, 2, 0, 0},
                        {-1, 2, std::nullopt, 7},
                        {70000, 2, 4464, 65536 + 3},
                        {5, 1, std::nullopt, 0},
                        {0, 1, std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.repeat) + " with " + std::to_string(c.layers) + " layers");
    test_support::TempWorkspace ws;
    Json config = BaseConfig(2, 2);
    config["gif"] = {{"export", true}, {"repeat", c.repeat}, {"delay", c.delay}};
    config["layers"] = Json::array({Layer("a", 1)});
    if (c.layers == 2) config["layers"].push_back(Layer("b", 1));
    ws.WriteConfig(config.dump());
    ws.WritePngRgba8("layers/a/e.png", 2, 2, test_support::SolidRgba(2, 2, 255, 255, 255, 255));
    // The file is written even when layer b is not configured. In the one-layer cases this also
    // shows that a folder absent from the configuration adds no frame.
    ws.WritePngRgba8("layers/b/e.png", 2, 2, test_support::SolidRgba(2, 2, 0, 0, 0, 255));
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    test_support::GifImage gif = test_support::ReadGif(ws.Path("out/gifs/art-1.gif"));
    ASSERT_EQ(gif.error, "");
    EXPECT_EQ(gif.loop_count, c.loop_count);
    ASSERT_EQ(gif.frames.size(), static_cast<size_t>(c.layers));
    EXPECT_EQ(gif.frames[0].delay, c.delay & 0xFFFF);
    EXPECT_THAT(gif.frames[0].indices, Each(255));
  }
}

// The Plan 9 palette by its construction rule, for checking frames independently.
std::vector<std::array<uint8_t, 3>> Plan9Palette() {
  std::vector<std::array<uint8_t, 3>> palette(256);
  for (int r = 0; r < 4; ++r) {
    for (int g = 0; g < 4; ++g) {
      for (int b = 0; b < 4; ++b) {
        for (int v = 0; v < 4; ++v) {
          // The pair r and v picks one of 16 rows, and 4 * g + b runs over the 16 places in it, so
          // every entry is filled exactly once. The sum can fall to -3, and % keeps the sign in
          // C++, hence the second addition: r = 3 with the rest at 0 gives 16 * 12 + 13 = 205.
          const int index = 16 * (4 * r + v) + (((4 * g + b + v - r) % 16) + 16) % 16;
          // The four darkest greys need a branch of their own, since the general rule would divide
          // by a largest component of 0.
          if (r == 0 && g == 0 && b == 0) {
            palette[index] = {uint8_t(17 * v), uint8_t(17 * v), uint8_t(17 * v)};
          } else {
            // The largest component gets the full brightness and the others their share of it.
            // With r = 3, g = 1, b = 1 and v = 0, num is 17 * 12 = 204, which gives 204, 68, 68:
            // entry 194, the 0xcc, 0x44, 0x44 of the frame test above.
            const int den = std::max({r, g, b});
            const int num = 17 * (4 * den + v);
            palette[index] = {uint8_t(r * num / den), uint8_t(g * num / den),
                              uint8_t(b * num / den)};
          }
        }
      }
    }
  }
  return palette;
}

// A 64x64 layer of scattered palette colours: every pixel maps to its own entry, and the
// frame's code stream is long enough to fill the LZW code table more than once.
TEST(ArtworkE2e, GifFrameOfManyColoursDecodesToTheExactIndices) {
  const auto palette = Plan9Palette();
  test_support::TempWorkspace ws;
  Json config = BaseConfig(64, 64);
  config["gif"] = {{"export", true}, {"repeat", 3}};
  config["layers"] = Json::array({Layer("a", 1), Layer("b", 0)});
  ws.WriteConfig(config.dump());
  Pixels layer;
  std::vector<uint8_t> expected;
  uint32_t seed = 12345;
  for (int i = 0; i < 64 * 64; ++i) {
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same picture on every
    // machine. The index is taken from the higher bits because the low bits of such a generator
    // repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    const uint8_t index = static_cast<uint8_t>(seed >> 16);
    // The first entry of that colour: on equal distances the lowest index wins.
    uint8_t first = 0;
    while (palette[first] != palette[index]) ++first;
    // The search above stops at the chosen entry at the latest, so it can't run past the end of
    // the palette.
    expected.push_back(first);
    Push(layer, palette[index][0], palette[index][1], palette[index][2], 255);
  }
  ws.WritePngRgba8("layers/a/noise.png", 64, 64, layer);
  ws.WritePngRgba8("layers/b/noise.png", 64, 64, layer);
  test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  test_support::GifImage gif = test_support::ReadGif(ws.Path("out/gifs/art-1.gif"));
  ASSERT_EQ(gif.error, "");
  EXPECT_EQ(gif.loop_count, 3);
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.frames[0].local_colours, palette);
  EXPECT_EQ(gif.frames[0].indices, expected);
  // A layer with no coverage still has its frame. In the still it changes nothing, which is why
  // the PNG below must equal the first layer exactly.
  EXPECT_THAT(gif.frames[1].indices, Each(0));  // opacity 0: all black
  // The still holds the same colours.
  test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgba, layer);
}

TEST(ArtworkE2eThreaded, GifTooWideFailsAfterTheStillIsWritten) {
  test_support::TempWorkspace ws;
  // GIF stores a width in 16 bits, so 65535 is the largest it can hold and this canvas is one
  // pixel too wide. PNG has room for it, so the still succeeds and only the animation fails.
  Json config = BaseConfig(65536, 1);
  config["gif"] = {{"export", true}};
  config["Metadata"] = {{"export", true}};
  config["layers"] = Json::array({Layer("a", 1)});
  ws.WriteConfig(config.dump());
  ws.WritePngRgba8("layers/a/e.png", 1, 1, test_support::SolidRgba(1, 1, 255, 0, 0, 255));
  test_support::RunResult run = test_support::Run(ws.dir(), "3\n");
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            kSuccess + "(1) new artwork generated with dna: " + DnaId(".ae"));
  EXPECT_EQ(lines.back(), kError +
                              "unable to encode ./out/gifs/art-1.gif due to an error: gif: image "
                              "block is too large to encode");
  test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.width, 65536u);
  EXPECT_EQ(png.height, 1u);
  EXPECT_TRUE(ws.Exists("out/json/art-1.json"));
  ASSERT_TRUE(ws.Exists("out/gifs/art-1.gif"));
  EXPECT_EQ(ws.ReadFile("out/gifs/art-1.gif"), "");  // created, then refused before writing
  // The animation's document is written after the animation itself, so the failure leaves none
  // behind. The still's document, checked above, was already complete.
  EXPECT_THAT(ws.List("out/gif-json"), IsEmpty());
}

// ---------------------------------------------------------------------------------------
// A failure at edition k ends the run there: its error line is the last line, the files of
// the editions before it stay as written, and the artworks rendered ahead of it on other
// cores are never written.

// The files under out/, as "folder/name", sorted.
std::vector<std::string> OutputFiles(const test_support::TempWorkspace& ws) {
  // Every name counts, including a directory that a test put in a document's place. Sorting makes
  // the list comparable with FilesOfEditions, which sorts its result too.
  std::vector<std::string> files;
  for (const std::string& folder : ws.List("out")) {
    for (const std::string& name : ws.List("out/" + folder)) files.push_back(folder + "/" + name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every file of editions 1 to `last` in `folders`, with `more`, sorted.
std::vector<std::string> FilesOfEditions(int last, const std::vector<std::string>& folders,
                                         std::vector<std::string> more = {}) {
  // With last at 0 the loop adds nothing and the result is just the extra files, which is what a
  // failure at the first edition needs.
  for (int edition = 1; edition <= last; ++edition) {
    for (const std::string& folder : folders) {
      // Any folder other than images and gifs is taken to hold documents, which covers both json
      // and gif-json.
      const std::string extension = folder == "images" ? ".png"
                                    : folder == "gifs" ? ".gif"
                                                       : ".json";
      more.push_back(folder + "/art-" + std::to_string(edition) + extension);
    }
  }
  std::sort(more.begin(), more.end());
  return more;
}

// A one-layer workspace of `count` distinct elements, both exports on.
Json FaultConfig(test_support::TempWorkspace& ws, int count) {
  // The layer files are written straight away, but the configuration is only returned, so a caller
  // can still change it before writing it to the workspace.
  Json config = BaseConfig();
  config["layers"] = Json::array({Layer("a")});
  config["gif"] = {{"export", true}};
  config["Metadata"] = {{"export", true}};
  for (int i = 0; i < count; ++i) {
    test_support::AddSolid(ws, "layers/a/c" + std::to_string(i) + ".png",
                           static_cast<uint8_t>(i * 20), 0, 0);
  }
  return config;
}

TEST(ArtworkE2e, ADocumentPathBlockedAtEditionKEndsTheRunThere) {
  const std::vector<std::string> all = {"gif-json", "gifs", "images", "json"};
  for (const std::string blocked : {"json", "gif-json"}) {
    // Edition 1 checks a failure with nothing before it. Edition 3 leaves two complete editions
    // before it and more of the eight after it, which may already have been rendered when the
    // error appears.
    for (const int k : {1, 3}) {
      SCOPED_TRACE(blocked + " " + std::to_string(k));
      test_support::TempWorkspace ws;
      ws.WriteConfig(FaultConfig(ws, 8).dump());
      const std::string document = blocked + "/art-" + std::to_string(k) + ".json";
      // A directory with the document's name makes opening it for writing fail with a fixed system
      // message, without relying on file permissions.
      ws.MakeDir("out/" + document);
      test_support::RunResult run = test_support::Run(ws.dir(), "8\n");
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.out, Not(HasSubstr("Thanks")));
      EXPECT_EQ(LastLine(run),
                kError + "unable to create ./out/" + document + " due to an error: Is a directory");
      // The still's document is written before the animation, the animation's after it.
      std::vector<std::string> more = {document, "images/art-" + std::to_string(k) + ".png"};
      if (blocked == "gif-json") {
        more.push_back("json/art-" + std::to_string(k) + ".json");
        more.push_back("gifs/art-" + std::to_string(k) + ".gif");
      }
      EXPECT_EQ(OutputFiles(ws), FilesOfEditions(k - 1, all, more));
      const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
      const auto successes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        // The opening parenthesis limits the count to the lines for single artworks and
        // animations. The position argument 0 makes rfind test only the start of the line.
        return line.rfind(kSuccess + "(", 0) == 0;
      });
      // A complete edition prints two lines, one for the still and one for the animation. When the
      // animation's document is blocked, edition k has already reported its still: for k = 3 that
      // makes 2 * 2 + 1 = 5. When the still's document is blocked, edition k reports nothing.
      EXPECT_EQ(successes, 2 * (k - 1) + (blocked == "gif-json" ? 1 : 0));
    }
  }
}

TEST(ArtworkE2e, AnUnreadableLayerFileEndsTheRunAtTheFirstEditionDrawingIt) {
  test_support::TempWorkspace ws;
  Json config = FaultConfig(ws, 5);
  config["gif"] = {{"export", false}};
  ws.WriteConfig(config.dump());
  // Together with the five good files this makes six elements for the six editions requested, so
  // the test counts on the bad one being drawn at some edition.
  ws.WriteFile("layers/a/bad.png", "not a picture");
  test_support::RunResult run = test_support::Run(ws.dir(), "6\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(LastLine(run), kError +
                               "unable to read ./layers/a/bad.png due to an error: image: "
                               "unknown format");
  // Every edition before the bad one is whole, and none after it was written.
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  // The edition that draws the bad file isn't known beforehand, so it is read from the log. The
  // counter moves on only when the line for exactly the next edition appears, and it ends at the
  // failing one: after lines (1) and (2) it is 3, and only the files of editions 1 and 2 may
  // exist.
  int k = 1;
  for (const std::string& line : lines) {
    if (line.rfind(kSuccess + "(" + std::to_string(k) + ") new artwork", 0) == 0) ++k;
  }
  EXPECT_EQ(OutputFiles(ws), FilesOfEditions(k - 1, {"images", "json"}));
}

}  // namespace
}  // namespace tessellor
