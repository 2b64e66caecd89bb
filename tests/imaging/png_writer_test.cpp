/*
 * Encodes canvases to PNG and inspects the result from two sides. Write runs the encoder once and
 * keeps the file, its chunks and the pixels decoded by libspng. Tests of colour and alpha compare
 * those pixels with Straight, while tests of filters and compression join the IDAT data, inflate
 * it and look at the raw scanlines. RuleFilter recomputes the expected filter of a row
 * independently of the encoder. Canvas pixels are premultiplied and file pixels are straight, so
 * rows must go through Straight before they are compared or filtered.
 */
#include "imaging/png_writer.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/composite.hpp"
#include "support/canvas.hpp"
#include "support/png.hpp"
#include "support/status_printer.hpp"

namespace tessellor::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

using Chunk = test_support::PngChunk;

// Every chunk in file order, each with its CRC checked.
std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks = test_support::WalkPngChunks(png);
  for (const Chunk& chunk : chunks) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
  return chunks;
}

// The PNG read back by libspng as 8-bit RGBA, with its header.
Bytes ReadBack(const Bytes& png, spng_ihdr& ihdr) {
  // Decoding failures arrive as text in the error field, so an empty string means success. Only
  // five header fields are filled in; the others keep the caller's values.
  const test_support::PngImage image = test_support::ReadPngBytes(png);
  EXPECT_EQ(image.error, "");
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = image.bit_depth;
  ihdr.color_type = image.colour_type;
  ihdr.interlace_method = image.interlace;
  return image.rgba;
}

// A zlib stream may be cut anywhere between IDAT chunks, so the pieces must be joined in file
// order before inflating.
Bytes IdatStream(const std::vector<Chunk>& chunks) {
  Bytes stream;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

// Expects the stream to inflate to exactly size bytes. The spare byte exposes excess output: one
// byte too many gives a length of size + 1, and more than that makes uncompress fail.
Bytes Inflate(const Bytes& stream, size_t size) {
  Bytes out(size + 1);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  EXPECT_EQ(length, size);
  out.resize(length);
  return out;
}

using test_support::MakeCanvas;

// The straight pixel the file must hold for a stored premultiplied pixel.
std::array<uint8_t, 4> Straight(const uint8_t* p) {
  if (p[3] == 255) return {p[0], p[1], p[2], 255};
  // Zero alpha must be handled before the division below.
  if (p[3] == 0) return {0, 0, 0, 0};
  std::array<uint8_t, 4> out{};
  // Scales to 16 bits and keeps the high byte, rounding down: 100 at alpha 128 gives 51199, then
  // 199. The result fits a byte only while the channel does not exceed alpha.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((uint32_t{p[c]} * 65535 / p[3]) >> 8);
  out[3] = p[3];
  return out;
}

// The filter the rule picks for one raw scanline, written the plain way.
uint8_t RuleFilter(const Bytes& cur, const Bytes& prev, size_t bpp) {
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties prefer left, then above, then upper left, the order PNG prescribes.
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  uint64_t sums[5] = {};
  for (size_t i = 0; i < cur.size(); ++i) {
    const int x = cur[i], b = prev[i];
    // Neighbours left of the row count as zero. For the first row the caller passes a prev of
    // zeros, which must be as long as cur.
    const int a = i >= bpp ? cur[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    const int filtered[5] = {x, x - a, x - b, x - (a + b) / 2, x - paeth(a, b, c)};
    // Each residual wraps to a byte and is weighed by its size as a signed value: 3 - 9 is stored
    // as 250 but counts as 6.
    for (int f = 0; f < 5; ++f)
      sums[f] += static_cast<uint64_t>(std::abs(static_cast<int8_t>(filtered[f] & 255)));
  }
  // The order tried is Up, Paeth, None, Sub, Average. The strict comparison leaves a tie with the
  // one tried earlier.
  uint8_t best = 2;
  for (uint8_t f : {uint8_t{4}, uint8_t{0}, uint8_t{1}, uint8_t{3}}) {
    if (sums[f] < sums[best]) best = f;
  }
  return best;
}

// An art-like canvas: gradients, noise, flat areas, partly transparent pixels.
Canvas ArtCanvas(uint32_t width, uint32_t height, bool opaque, uint32_t seed) {
  std::mt19937 rng(seed);
  Canvas canvas = MakeCanvas(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &canvas.rgba[(size_t{y} * width + x) * 4];
      // Cells of 7 by 5 pixels cycle through four kinds. Without opaque, kind 0 is fully
      // transparent, kind 1 solid, and kinds 2 and 3 have random alpha; kind 3 also has noise in
      // blue.
      const uint32_t region = (x / 7 + y / 5) % 4;
      uint8_t a = opaque ? 255 : static_cast<uint8_t>(region == 0 ? 0 : region == 1 ? 255 : rng());
      const uint8_t base[3] = {static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(y * 5),
                               static_cast<uint8_t>(region == 3 ? rng() : 90)};
      // Premultiplying keeps each channel at or below alpha, as Straight requires.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base[c] * a / 255);
      p[3] = a;
    }
  }
  return canvas;
}

// The decoded pixels are always four bytes each, even when the file stores three.
struct Written {
  Bytes png;
  std::vector<Chunk> chunks;
  spng_ihdr ihdr{};
  Bytes pixels;
};

Written Write(const Canvas& canvas, PngCompression compression) {
  Written w;
  EXPECT_EQ(EncodePng(canvas, compression, w.png), Status::Ok());
  w.chunks = Chunks(w.png);
  w.pixels = ReadBack(w.png, w.ihdr);
  return w;
}

TEST(EncodePng, WritesOnlyIhdrIdatIend) {
  const Written w = Write(ArtCanvas(300, 200, false, 1), PngCompression::kDefault);
  ASSERT_GE(w.chunks.size(), 3u);
  EXPECT_EQ(Bytes(w.png.begin(), w.png.begin() + 8),
            Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  EXPECT_EQ(w.chunks.front().type, "IHDR");
  // Width 300 is big-endian 1, 44 (256 + 44) and height is 200. Then come depth 8, colour type 6,
  // and zeros for the compression, filter and interlace methods.
  EXPECT_EQ(w.chunks.front().data, Bytes({0, 0, 1, 44, 0, 0, 0, 200, 8, 6, 0, 0, 0}));
  for (size_t i = 1; i + 1 < w.chunks.size(); ++i) EXPECT_EQ(w.chunks[i].type, "IDAT");
  EXPECT_EQ(w.chunks.back().type, "IEND");
  EXPECT_TRUE(w.chunks.back().data.empty());
}

// Colour type 2 exactly when every pixel is opaque; the pixels read back straight.
TEST(EncodePng, ColourTypeAndStraightPixels) {
  for (bool opaque : {true, false}) {
    Canvas canvas = ArtCanvas(61, 43, opaque, 2);
    const Written w = Write(canvas, PngCompression::kDefault);
    EXPECT_EQ(w.ihdr.color_type, opaque ? 2 : 6);
    EXPECT_EQ(w.ihdr.bit_depth, 8);
    EXPECT_EQ(w.ihdr.interlace_method, 0);
    ASSERT_EQ(w.pixels.size(), canvas.rgba.size());
    for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
      const auto want = Straight(&canvas.rgba[i]);
      ASSERT_EQ(Bytes(w.pixels.begin() + static_cast<long>(i),
                      w.pixels.begin() + static_cast<long>(i + 4)),
                Bytes(want.begin(), want.end()))
          << "pixel " << i / 4;
    }
  }
  // One pixel with alpha 254 is enough for colour type 6.
  Canvas canvas = MakeCanvas(2, 2);
  FillCanvas(canvas, 1, 2, 3);
  // Byte 7 is the alpha of the second pixel.
  canvas.rgba[7] = 254;
  EXPECT_EQ(Write(canvas, PngCompression::kDefault).ihdr.color_type, 6);
}

// The worked examples, composited and written, read back by libspng.
TEST(EncodePng, WorkedExamplesReadBack) {
  struct Case {
    bool background;
    std::array<uint8_t, 3> fill;
    std::array<uint8_t, 4> layer;
    uint8_t alpha;
    uint8_t colour_type;
    std::array<uint8_t, 4> want;
  };
  // In the first case red at alpha 127 covers 0x33: (255 * 127 + 51 * 128) / 255 is 152.6, hence
  // 153. In the second, 200 at alpha 128 is stored premultiplied as 100 and reads back as 199.
  const Case cases[] = {
      {true, {0x33, 0xaa, 0x66}, {255, 0, 0, 255}, 127, 2, {153, 85, 51, 255}},
      {false, {}, {200, 0, 0, 128}, 255, 6, {199, 0, 0, 128}},
      {true, {255, 255, 255}, {0, 0, 0, 255}, 127, 2, {128, 128, 128, 255}},
      {false, {}, {200, 0, 0, 0}, 255, 6, {0, 0, 0, 0}},
      {false, {}, {10, 20, 30, 255}, 255, 2, {10, 20, 30, 255}},
  };
  for (const Case& c : cases) {
    Canvas canvas = MakeCanvas(3, 2);
    if (c.background) FillCanvas(canvas, c.fill[0], c.fill[1], c.fill[2]);
    Picture picture;
    picture.width = 3;
    picture.height = 2;
    for (int i = 0; i < 6; ++i)
      picture.rgba8.insert(picture.rgba8.end(), c.layer.begin(), c.layer.end());
    // This describes the picture's own pixels only; the layer alpha passed to CompositeOver is
    // separate, as in the first case with 127.
    picture.opaque = c.layer[3] == 255;
    CompositeOver(canvas, picture, c.alpha);
    const Written w = Write(canvas, PngCompression::kDefault);
    EXPECT_EQ(w.ihdr.color_type, c.colour_type);
    for (size_t i = 0; i < w.pixels.size(); i += 4) {
      EXPECT_EQ(Bytes(w.pixels.begin() + static_cast<long>(i),
                      w.pixels.begin() + static_cast<long>(i + 4)),
                Bytes(c.want.begin(), c.want.end()));
    }
  }
}

// Every row's filter byte is the one the rule picks, at every level but "no compression",
// which uses filter 0 throughout; all four levels hold the same pixels.
TEST(EncodePng, RowFiltersFollowTheRule) {
  for (bool opaque : {true, false}) {
    const Canvas canvas = ArtCanvas(97, 64, opaque, 3);
    const size_t bpp = opaque ? 3 : 4;
    const size_t row_bytes = canvas.width * bpp;
    Bytes reference_pixels;
    for (PngCompression level : {PngCompression::kDefault, PngCompression::kFastest,
                                 PngCompression::kBest, PngCompression::kNone}) {
      const Written w = Write(canvas, level);
      if (reference_pixels.empty()) reference_pixels = w.pixels;
      EXPECT_EQ(w.pixels, reference_pixels);
      // Each scanline carries one filter byte ahead of its pixel bytes, hence the + 1.
      const Bytes raw = Inflate(IdatStream(w.chunks), (row_bytes + 1) * canvas.height);
      Bytes prev(row_bytes, 0);
      std::array<int, 5> used{};
      for (uint32_t y = 0; y < canvas.height; ++y) {
        Bytes cur;
        for (uint32_t x = 0; x < canvas.width; ++x) {
          const auto s = Straight(&canvas.rgba[(size_t{y} * canvas.width + x) * 4]);
          // With three bytes per pixel this drops the alpha, matching colour type 2.
          cur.insert(cur.end(), s.begin(), s.begin() + static_cast<long>(bpp));
        }
        const uint8_t filter = raw[y * (row_bytes + 1)];
        const uint8_t want = level == PngCompression::kNone ? 0 : RuleFilter(cur, prev, bpp);
        // Stopping here on a mismatch also keeps the index into used below 5.
        ASSERT_EQ(filter, want) << "row " << y;
        ++used[filter];
        // Filters predict from the unfiltered row above, so the straight bytes are kept.
        prev = cur;
      }
      if (level == PngCompression::kDefault) {
        // At least three different filters must occur, or the canvas would hardly exercise the
        // choice.
        EXPECT_GT(std::count_if(used.begin(), used.end(), [](int n) { return n > 0; }), 2);
      }
    }
  }
}

// Rows of a few thousand bytes, longer than the blocks the filter search sums in, with
// widths that leave a tail: every row's filter is the rule's, and the pixels read back.
TEST(EncodePng, RowFiltersFollowTheRuleOnLongRows) {
  for (bool opaque : {true, false}) {
    // Width 683 gives 2049 bytes per row at three bytes per pixel, one past 2048, and 2732 at
    // four.
    for (uint32_t width : {683u, 1500u}) {
      const Canvas canvas = ArtCanvas(width, 6, opaque, width);
      const size_t bpp = opaque ? 3 : 4;
      const size_t row_bytes = canvas.width * bpp;
      const Written w = Write(canvas, PngCompression::kDefault);
      const Bytes raw = Inflate(IdatStream(w.chunks), (row_bytes + 1) * canvas.height);
      Bytes prev(row_bytes, 0);
      for (uint32_t y = 0; y < canvas.height; ++y) {
        Bytes cur;
        for (uint32_t x = 0; x < canvas.width; ++x) {
          const size_t at = size_t{y} * canvas.width + x;
          const auto s = Straight(&canvas.rgba[at * 4]);
          cur.insert(cur.end(), s.begin(), s.begin() + static_cast<long>(bpp));
          ASSERT_TRUE(std::equal(s.begin(), s.end(), w.pixels.begin() + static_cast<long>(at * 4)))
              << width << " pixel " << x << "," << y;
        }
        ASSERT_EQ(raw[y * (row_bytes + 1)], RuleFilter(cur, prev, bpp)) << width << " row " << y;
        prev = cur;
      }
    }
  }
}

// Ties go to the earlier filter: on a black canvas every filter sums to zero, so Up,
// tried first, stays on every row.
TEST(EncodePng, TiesKeepTheEarlierFilter) {
  Canvas canvas = MakeCanvas(8, 4);
  FillCanvas(canvas, 0, 0, 0);
  const Written w = Write(canvas, PngCompression::kDefault);
  const Bytes raw = Inflate(IdatStream(w.chunks), (8 * 3 + 1) * 4);
  // Rows are 25 bytes apart: the filter byte and 8 opaque pixels of 3 bytes.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(raw[y * 25], 2) << y;
}

// "No compression": the zlib stream is stored blocks only.
TEST(EncodePng, NoCompressionWritesStoredBlocks) {
  // The rows total 300250 bytes and a stored block holds at most 65535, so at least five blocks
  // are needed and the walk below must cross block boundaries.
  const Canvas canvas = ArtCanvas(300, 250, false, 4);
  const Written w = Write(canvas, PngCompression::kNone);
  const Bytes stream = IdatStream(w.chunks);
  ASSERT_GE(stream.size(), 2u);
  // A zlib header read as a big-endian number is a multiple of 31, and the low four bits of its
  // first byte are 8 for deflate.
  EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
  EXPECT_EQ(stream[0] & 0x0F, 8);
  size_t pos = 2, stored = 0;
  bool final_block = false;
  while (!final_block) {
    ASSERT_LT(pos + 5, stream.size());
    // Bit 0 marks the last block and the next two bits give its type, 0 for stored. Stored data
    // ends on a whole byte, so each header starts at a byte boundary.
    final_block = stream[pos] & 1;
    ASSERT_EQ((stream[pos] >> 1) & 3, 0) << "block at " << pos << " is not stored";
    const uint32_t len = stream[pos + 1] | (uint32_t{stream[pos + 2]} << 8);
    const uint32_t nlen = stream[pos + 3] | (uint32_t{stream[pos + 4]} << 8);
    // The length is little-endian and is followed by its complement.
    ASSERT_EQ(len ^ 0xFFFF, nlen);
    pos += 5 + len;
    stored += len;
  }
  EXPECT_EQ(stored, (300 * 4 + 1) * 250u);
  EXPECT_EQ(pos + 4, stream.size());  // then only the Adler-32
}

TEST(EncodePng, RefusesAnEmptyCanvas) {
  // Starts with bytes in the buffer so that the final check shows a refused canvas leaves no old
  // output behind.
  Bytes out = {1, 2, 3};
  EXPECT_EQ(EncodePng(MakeCanvas(0, 10), PngCompression::kDefault, out),
            Status::Error("png: invalid format: invalid image size: 0x10"));
  EXPECT_EQ(EncodePng(MakeCanvas(10, 0), PngCompression::kNone, out),
            Status::Error("png: invalid format: invalid image size: 10x0"));
  EXPECT_EQ(EncodePng(MakeCanvas(0, 0), PngCompression::kBest, out),
            Status::Error("png: invalid format: invalid image size: 0x0"));
  EXPECT_TRUE(out.empty());
}

// A single row has nothing above it to predict from, and at width 1 nothing to the left either.
// The first pixel, 100 at alpha 128, must still read back as 199.
TEST(EncodePng, OnePixelAndOneRow) {
  for (uint32_t width : {1u, 2u, 5000u}) {
    Canvas canvas = MakeCanvas(width, 1);
    canvas.rgba[0] = 100;
    canvas.rgba[3] = 128;
    const Written w = Write(canvas, PngCompression::kFastest);
    EXPECT_EQ(w.pixels[0], 199);
    EXPECT_EQ(w.pixels[3], 128);
  }
}

}  // namespace
}  // namespace tessellor::imaging
