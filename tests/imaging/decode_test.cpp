/*
 * Checks the still-picture decoder by building PNG and GIF bytes in memory, decoding them and
 * comparing the result with pixels worked out separately. For PNG, a set of unpacked samples feeds
 * two paths: one packs and encodes it, the other expands it straight to RGBA, so encoder and
 * expectation share nothing but the samples. Each valid or damaged PNG also goes through a second
 * decoder built on libspng alone, and both must agree on pixels, flags and error text. GIF input
 * comes from giflib's encoder or from hand-written bytes. The random data uses fixed seeds, so
 * adding or reordering a draw changes every later file in that test.
 */
#include "imaging/decode.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/composite.hpp"
#include "imaging/limits.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"
#include "support/status_printer.hpp"

namespace tessellor::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

// A PNG written by libspng's encoder from raw samples (the PNG's own packing).
struct PngSource {
  uint32_t width = 0, height = 0;
  // The defaults describe 8-bit RGBA, so a test that wants that kind sets just the size and the
  // samples.
  uint8_t color_type = 6, depth = 8, interlace = 0;
  std::vector<uint32_t> samples;  // channels per pixel, row-major, unpacked
  std::vector<std::array<uint8_t, 3>> palette;
  bool trns = false;
  std::array<uint16_t, 3> key{};  // grey (key[0]) or RGB colour key
  // May be shorter than the palette: entries past its end count as fully opaque.
  std::vector<uint8_t> palette_alpha;
  int level = 6;
  int filters = SPNG_FILTER_CHOICE_ALL;
};

// Samples per pixel for a PNG colour type. Grey (0) and palette (3) both fall to the default of
// one, since a palette pixel stores only its index.
uint32_t Channels(uint8_t color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Lays the samples out as PNG rows, each starting on a new byte. Thirteen 4-bit pixels take 52
// bits, which rounds up to a stride of 7 bytes with the last 4 bits left zero. The samples must
// number width * height * channels.
Bytes Pack(const PngSource& s) {
  const uint32_t ch = Channels(s.color_type);
  const size_t bits_per_row = size_t{s.width} * ch * s.depth;
  const size_t stride = (bits_per_row + 7) / 8;
  Bytes raw(stride * s.height, 0);
  for (uint32_t y = 0; y < s.height; ++y) {
    uint8_t* row = raw.data() + y * stride;
    for (uint32_t i = 0; i < s.width * ch; ++i) {
      const uint32_t v = s.samples[size_t{y} * s.width * ch + i];
      if (s.depth == 16) {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &h, 2);  // host order, as libspng takes it
      } else if (s.depth == 8) {
        row[i] = static_cast<uint8_t>(v);
      } else {
        // Packs from the high bit down. At depth 2, sample 5 starts at bit 10, which is byte 1
        // with a shift of 8 - 2 - 2 = 4, so it fills bits 5 and 4. The OR works because the buffer
        // starts out zeroed.
        const size_t bit = size_t{i} * s.depth;
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
      }
    }
  }
  return raw;
}

// Turns the source into a complete PNG. The palette is handed over for colour type 3 alone, and
// transparency only when trns is set, so leftover values in the other fields do not reach the
// file.
Bytes EncodeWithSpng(const PngSource& s) {
  test_support::PngSpec spec;
  spec.width = s.width;
  spec.height = s.height;
  spec.bit_depth = s.depth;
  spec.colour_type = s.color_type;
  spec.interlaced = s.interlace != 0;
  spec.data = Pack(s);
  if (s.color_type == 3) spec.palette = s.palette;
  if (s.trns) {
    // The tRNS payload: the palette's alphas, or the colour key as 16-bit samples.
    if (s.color_type == 3) {
      spec.trns = s.palette_alpha;
    } else {
      // Grey has one key sample and RGB three, high byte first, and they take 16 bits even at low
      // depths: a 4-bit key of 5 becomes 00 05. Types 4 and 6 must not come here with trns set.
      for (size_t c = 0; c < (s.color_type == 0 ? 1u : 3u); ++c) {
        spec.trns.push_back(static_cast<uint8_t>(s.key[c] >> 8));
        spec.trns.push_back(static_cast<uint8_t>(s.key[c]));
      }
    }
  }
  spec.compression_level = s.level;
  spec.filter_choice = s.filters;
  return test_support::EncodePngFixture(spec);
}

// The straight RGBA expansion the decoder must give, computed from the raw samples.
void Expected(const PngSource& s, Bytes& rgba8, std::vector<uint16_t>& rgba16) {
  const uint32_t ch = Channels(s.color_type);
  const size_t pixels = size_t{s.width} * s.height;
  const uint32_t top = s.depth == 16 ? 65535 : 255;
  // Stretches low-depth grey to the full 8-bit range: the factor is 255 for depth 1, 85 for depth
  // 2 and 17 for depth 4, so the largest sample lands on 255. Palette indices are looked up and
  // never scaled.
  const uint32_t scale = s.depth >= 8 ? 1 : 255 / ((1u << s.depth) - 1);
  std::vector<uint32_t> out(pixels * 4);
  for (size_t p = 0; p < pixels; ++p) {
    const uint32_t* v = &s.samples[p * ch];
    uint32_t* o = &out[p * 4];
    switch (s.color_type) {
      case 0:
        o[0] = o[1] = o[2] = v[0] * scale;
        // The key is compared with the raw sample, before scaling. A 2-bit key of 1 matches sample
        // 1, not its expanded value 85.
        o[3] = s.trns && v[0] == s.key[0] ? 0 : top;
        break;
      case 2:
        o[0] = v[0], o[1] = v[1], o[2] = v[2];
        o[3] = s.trns && v[0] == s.key[0] && v[1] == s.key[1] && v[2] == s.key[2] ? 0 : top;
        break;
      case 3:
        o[0] = s.palette[v[0]][0], o[1] = s.palette[v[0]][1], o[2] = s.palette[v[0]][2];
        // An index past the alpha list is opaque. Without tRNS the list is empty, so this one test
        // covers both cases.
        o[3] = v[0] < s.palette_alpha.size() ? s.palette_alpha[v[0]] : 255;
        break;
      case 4:
        o[0] = o[1] = o[2] = v[0];
        o[3] = v[1];
        break;
      default:
        std::copy(v, v + 4, o);
        break;
    }
  }
  rgba8.clear();
  rgba16.clear();
  for (uint32_t x : out) {
    if (s.depth == 16) {
      rgba16.push_back(static_cast<uint16_t>(x));
    } else {
      rgba8.push_back(static_cast<uint8_t>(x));
    }
  }
}

// Builds a source whose content depends only on the arguments and the generator's state. Width and
// height must be at least 1, because the colour key is taken from the first pixel.
PngSource RandomSource(std::mt19937& rng, uint8_t color_type, uint8_t depth, uint8_t interlace,
                       bool trns, uint32_t width, uint32_t height) {
  PngSource s;
  s.width = width;
  s.height = height;
  s.color_type = color_type;
  s.depth = depth;
  s.interlace = interlace;
  s.trns = trns;
  const uint32_t ch = Channels(color_type);
  uint32_t limit = depth == 16 ? 65536 : 1u << depth;
  if (color_type == 3) {
    // Beyond depth 1 the palette is one entry short of what the depth can hold: 2, 3, 15 and 255
    // entries for depths 1, 2, 4 and 8. A partly filled palette is thus covered too.
    const uint32_t entries = std::max<uint32_t>(1, limit - (limit > 2 ? 1 : 0));
    for (uint32_t i = 0; i < entries; ++i) {
      s.palette.push_back(
          {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
    }
    // Samples are drawn below this limit, so lowering it to the palette size keeps each index
    // inside the palette.
    limit = entries;
    if (trns) {
      // Covers roughly half the palette, so both listed and defaulted alphas occur: 128 of 255
      // entries at depth 8. At depth 1 both entries get an alpha.
      for (uint32_t i = 0; i < entries / 2 + 1; ++i)
        s.palette_alpha.push_back(static_cast<uint8_t>(rng()));
    }
  }
  // Smooth ramps with noise, so every filter gets used, and a few repeated values, so a
  // colour key matches some pixels.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < ch; ++c) {
        const uint32_t ramp = (x * 7 + y * 3 + c * 50) % limit;
        const uint32_t noise = rng() % 4;
        // About one sample in five is forced to zero. The final modulo keeps ramp plus noise in
        // range, which matters at depth 1, where the noise alone can reach 3.
        s.samples.push_back(rng() % 5 == 0 ? 0 : (ramp + noise) % limit);
      }
    }
  }
  if (trns && color_type != 3) {
    // Using the first pixel as the key guarantees at least one transparent match, whatever the
    // random values are.
    for (uint32_t c = 0; c < std::min<uint32_t>(ch, 3); ++c)
      s.key[c] = static_cast<uint16_t>(s.samples[c]);
  }
  return s;
}

struct Kind {
  uint8_t color_type, depth;
};
// The fifteen pairs of colour type and bit depth that PNG permits.
constexpr Kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Types 4 and 6 carry their own alpha channel, and PNG forbids a tRNS chunk beside it.
bool TrnsAllowed(uint8_t color_type) {
  return color_type == 0 || color_type == 2 || color_type == 3;
}

// Compares geometry, flags and both pixel buffers, but not the format field. The buffers go
// through EXPECT_TRUE, so a mismatch reports failure without printing whole pictures.
void ExpectSamePicture(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.x0, b.x0);
  EXPECT_EQ(a.y0, b.y0);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.opaque, b.opaque);
  EXPECT_TRUE(a.rgba8 == b.rgba8);
  EXPECT_TRUE(a.rgba16 == b.rgba16);
}

// Every colour type and depth, plain and interlaced, with and without tRNS, through the
// dispatching decoder and through libspng alone, against an expansion of the raw samples.
TEST(DecodePng, ExpandsEveryColourTypeDepthInterlaceAndTransparency) {
  std::mt19937 rng(7);
  for (const Kind& kind : kKinds) {
    for (uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
      for (bool trns : {false, true}) {
        if (trns && !TrnsAllowed(kind.color_type)) continue;
        SCOPED_TRACE(testing::Message()
                     << "type " << int{kind.color_type} << " depth " << int{kind.depth}
                     << " interlace " << int{interlace} << " trns " << trns);
        // Odd sides make low-depth rows end inside a byte (13 one-bit pixels use 2 bytes) and
        // leave interlaced passes with uneven sizes.
        const PngSource source =
            RandomSource(rng, kind.color_type, kind.depth, interlace, trns, 13, 11);
        const Bytes png = EncodeWithSpng(source);
        Bytes rgba8;
        std::vector<uint16_t> rgba16;
        Expected(source, rgba8, rgba16);
        Picture fast, reference;
        ASSERT_EQ(DecodeImage(png, fast), Status::Ok());
        ASSERT_EQ(DecodePngWithLibspng(png, reference), Status::Ok());
        EXPECT_EQ(fast.format, SourceFormat::kPng);
        EXPECT_EQ(fast.width, 13u);
        EXPECT_EQ(fast.height, 11u);
        EXPECT_EQ(fast.wide, kind.depth == 16);
        EXPECT_TRUE(fast.rgba8 == rgba8);
        EXPECT_TRUE(fast.rgba16 == rgba16);
        bool opaque = true;
        // Walks the alpha bytes only. One of the two buffers is empty, so just one of these loops
        // does anything and the flag rests on the depth in use.
        for (size_t i = 3; i < rgba8.size(); i += 4) opaque &= rgba8[i] == 255;
        for (size_t i = 3; i < rgba16.size(); i += 4) opaque &= rgba16[i] == 65535;
        EXPECT_EQ(fast.opaque, opaque);
        ExpectSamePicture(fast, reference);
      }
    }
  }
}

TEST(DecodePng, OpaqueFlagFollowsTheAlphaOfEveryPixel) {
  PngSource s;
  s.width = 2;
  s.height = 1;
  s.color_type = 6;
  s.samples = {1, 2, 3, 255, 4, 5, 6, 255};
  Picture picture;
  ASSERT_EQ(DecodePng(EncodeWithSpng(s), picture), Status::Ok());
  EXPECT_TRUE(picture.opaque);
  // Lowers the alpha of the second and last pixel by a single step. The same picture object is
  // decoded into again, so an opaque flag left over from the first decode would show here.
  s.samples[7] = 254;
  ASSERT_EQ(DecodePng(EncodeWithSpng(s), picture), Status::Ok());
  EXPECT_FALSE(picture.opaque);
}

// --- damaged and hostile files ---------------------------------------------------------

uint32_t Be32(const uint8_t* p) { return test_support::BigEndian32(p); }

// Offsets of every chunk (its length field) in a PNG.
std::vector<size_t> ChunkOffsets(const Bytes& png) {
  std::vector<size_t> offsets;
  for (const test_support::PngChunk& chunk : test_support::WalkPngChunks(png)) {
    offsets.push_back(chunk.offset);
  }
  return offsets;
}

// Recomputes the CRC of the chunk whose length field is at this offset. Call it after editing
// chunk data, so that the decoder gets past the checksum and meets the edit itself.
void FixCrc(Bytes& png, size_t chunk) { test_support::FixPngChunkCrc(png, chunk); }

// Seeds its own generator, so calls with the same size give identical bytes. With RGBA there is no
// palette or tRNS chunk.
Bytes SmallRgba(uint32_t width = 40, uint32_t height = 30) {
  std::mt19937 rng(3);
  PngSource s = RandomSource(rng, 6, 8, 0, false, width, height);
  s.level = 9;
  return EncodeWithSpng(s);
}

// Both decoders refuse the file, and the text is a real error text.
void ExpectRefused(const Bytes& png) {
  // The two decoders must refuse with equal statuses, text included, not merely both fail. The
  // input needs an intact 8-byte signature, or DecodeImage would answer with its own
  // unknown-format error instead.
  Picture picture;
  const Status fast = DecodePng(png, picture);
  const Status reference = DecodePngWithLibspng(png, picture);
  EXPECT_FALSE(fast.ok());
  EXPECT_EQ(fast, reference);
  EXPECT_EQ(DecodeImage(png, picture), fast);
}

TEST(DecodePng, RefusesDamagedFiles) {
  const Bytes good = SmallRgba();
  const std::vector<size_t> chunks = ChunkOffsets(good);
  // A usable file has at least IHDR, one IDAT and IEND. The indices below, second from the front
  // and second from the end, depend on it.
  ASSERT_GE(chunks.size(), 3u);
  {
    SCOPED_TRACE("bad CRC on the last IDAT");
    Bytes png = good;
    const size_t last_idat = chunks[chunks.size() - 2];
    ASSERT_EQ(std::memcmp(&png[last_idat + 4], "IDAT", 4), 0);
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so this is the last
    // CRC byte. The image data itself stays intact.
    png[last_idat + 8 + Be32(&png[last_idat]) + 3] ^= 1;
    ExpectRefused(png);
  }
  {
    SCOPED_TRACE("bad CRC on IEND");
    Bytes png = good;
    png[png.size() - 1] ^= 0x80;
    ExpectRefused(png);
  }
  // The cuts lose one byte of the IEND CRC, the whole 12-byte IEND chunk, and half the file. IHDR
  // ends at byte 33, so 40 stops inside the next chunk's header. Eight leaves the bare signature,
  // the shortest input still recognised as PNG.
  for (size_t cut : {good.size() - 1, good.size() - 12, good.size() / 2, size_t{40}, size_t{8}}) {
    SCOPED_TRACE(testing::Message() << "truncated to " << cut);
    ExpectRefused(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
  }
  {
    SCOPED_TRACE("IDAT data damaged with its CRC made right");
    Bytes png = good;
    const size_t idat = chunks[1];
    // Byte 20 lies past the two-byte zlib header, inside the compressed data. With the CRC put
    // right, the damage can only be noticed while inflating or in what comes out.
    png[idat + 8 + 20] ^= 0x55;
    FixCrc(png, idat);
    ExpectRefused(png);
  }
}

TEST(DecodeImage, RefusesWhatIsNeitherPngNorGif) {
  Picture picture;
  EXPECT_EQ(DecodeImage({}, picture), Status::Error("image: unknown format"));
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  EXPECT_EQ(DecodeImage(jpeg, picture), Status::Error("image: unknown format"));
  EXPECT_EQ(DecodeImage(Bytes{'G', 'I', 'F', '8', '9', 'b'}, picture),
            Status::Error("image: unknown format"));
  // Called directly, the PNG decoder reports its own text; the unknown-format error belongs to the
  // dispatcher.
  EXPECT_EQ(DecodePng({}, picture), Status::Error("png: not a PNG file"));
  EXPECT_EQ(DecodePng(jpeg, picture), Status::Error("png: not a PNG file"));
  EXPECT_EQ(DetectFormat(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ImageFormat::kPng);
  EXPECT_EQ(DetectFormat(Bytes{'G', 'I', 'F', '8', '7', 'a'}), ImageFormat::kGif);
  // Detection ignores the fifth byte of a GIF signature but requires the final 'a', which is why
  // "GIF89b" is refused above while this passes. It looks at the signature alone, with no need for
  // a picture behind it.
  EXPECT_EQ(DetectFormat(Bytes{'G', 'I', 'F', '8', 'x', 'a'}), ImageFormat::kGif);
  EXPECT_EQ(DetectFormat(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), ImageFormat::kUnknown);
}

// A header that declares a picture beyond the layer limits is refused before any pixel
// memory is taken, even with a valid CRC and no image data behind it.
TEST(DecodePng, RefusesOversizedHeaders) {
  const Bytes good = SmallRgba(4, 4);
  struct Size {
    uint32_t width, height;
  };
  // One pixel more than allowed. Used as a width and as a height, it breaks the area limit by the
  // smallest amount.
  constexpr auto kOver = static_cast<uint32_t>(MAX_LAYER_PIXELS + 1);
  // The last size is the largest side PNG allows. Its area fits in 64 bits, but a product kept in
  // 32 bits would wrap around to 1 and pass the limit.
  for (Size size : {Size{kOver, 1}, Size{1, kOver}, Size{1u << 14, (1u << 14) + 1},
                    Size{0x7FFFFFFF, 0x7FFFFFFF}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Bytes png = good;
    for (int i = 0; i < 4; ++i) {
      // IHDR data starts at byte 16, after the signature, the length and the type. Width comes
      // first, then height at 20, both with the high byte first.
      png[16 + i] = static_cast<uint8_t>(size.width >> (24 - 8 * i));
      png[20 + i] = static_cast<uint8_t>(size.height >> (24 - 8 * i));
    }
    FixCrc(png, 8);
    ExpectRefused(png);
  }
}

// Only the area is limited, not the sides: a picture one pixel high and more than 2^20
// wide (4 KB of file) decodes through both paths and draws onto a canvas of its width to
// the last pixel, whole and trimmed.
TEST(DecodePng, VeryWidePictureOnePixelHighDecodesAndComposes) {
  constexpr uint32_t kWidth = (1u << 20) + 1;
  PngSource s;
  s.width = kWidth;
  s.height = 1;
  for (uint32_t x = 0; x < kWidth; ++x) {
    const bool last = x == kWidth - 1;
    // The colour spells out the pixel's own x, so a pixel drawn in the wrong place shows up as a
    // wrong colour. Only the last pixel is transparent.
    s.samples.insert(s.samples.end(), {x & 255, (x >> 8) & 255, (x >> 16) & 255, last ? 0u : 255u});
  }
  const Bytes png = EncodeWithSpng(s);
  Bytes expected;
  std::vector<uint16_t> unused;
  Expected(s, expected, unused);

  Picture fast, reference;
  ASSERT_EQ(DecodePng(png, fast), Status::Ok());
  ASSERT_EQ(DecodePngWithLibspng(png, reference), Status::Ok());
  ExpectSamePicture(fast, reference);
  EXPECT_EQ(fast.width, kWidth);
  EXPECT_EQ(fast.height, 1u);
  EXPECT_TRUE(fast.rgba8 == expected);

  // Trimming may drop the transparent last pixel, yet both forms must draw the same canvas.
  for (const Picture& picture : {fast, TrimTransparent(fast)}) {
    Canvas canvas;
    canvas.width = kWidth;
    canvas.height = 1;
    canvas.rgba.assign(size_t{kWidth} * 4, 0);
    CompositeOver(canvas, picture, 255);
    // Opaque pixels land as they are; the transparent last one leaves the canvas empty.
    Bytes want = expected;
    // The source's last pixel is (0, 0, 16, 0), since x is 2^20 there. The picture keeps that
    // hidden blue, but drawing it adds nothing to a zeroed canvas.
    std::fill(want.end() - 4, want.end(), 0);
    EXPECT_TRUE(canvas.rgba == want);
  }
}

// libspng itself draws an index beyond the palette as black; the decoder refuses it.
TEST(DecodePng, RefusesPaletteIndexBeyondThePalette) {
  // Two entries need only one bit, but these depths can also store the value 2, which is the first
  // index beyond the palette.
  for (uint8_t depth : {uint8_t{2}, uint8_t{8}}) {
    for (uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
      PngSource s;
      s.width = 5;
      s.height = 3;
      s.color_type = 3;
      s.depth = depth;
      s.interlace = interlace;
      s.palette = {{{10, 20, 30}}, {{40, 50, 60}}};
      s.samples.assign(15, 1);
      // Only the bottom-right pixel is out of range, so a decoder that checks just the first row
      // or the first pixel would miss it.
      s.samples[14] = 2;
      ExpectRefused(EncodeWithSpng(s));
    }
  }
}

// --- the fast path against libspng ------------------------------------------------------

void ExpectSameOutcome(const Bytes& png) {
  Picture fast, reference;
  const Status fast_status = DecodePng(png, fast);
  const Status reference_status = DecodePngWithLibspng(png, reference);
  ASSERT_EQ(fast_status, reference_status);
  if (fast_status.ok()) ExpectSamePicture(fast, reference);
}

// Many generated files of every kind (sizes, filters, levels, several IDAT chunks), then
// the same files damaged: a flipped byte anywhere, a cut anywhere, bytes after IEND.
TEST(DecodePng, FastPathGivesLibspngsPixelsAndRefusals) {
  std::mt19937 rng(11);
  constexpr int kFilterChoices[] = {SPNG_FILTER_CHOICE_ALL, SPNG_DISABLE_FILTERING,
                                    SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                                    SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH};
  int files = 0;
  // One picture and scratch reused for every file, damaged ones included, as a render
  // thread reuses them: what is left of an earlier file must never show in a later one.
  Picture reused;
  DecodeScratch scratch;
  for (int round = 0; round < 4; ++round) {
    for (const Kind& kind : kKinds) {
      for (bool trns : {false, true}) {
        if (trns && !TrnsAllowed(kind.color_type)) continue;
        // The last round draws larger pictures, up to 300 by 200 instead of 40 by 40. Adding 1
        // keeps both sides above zero.
        const uint32_t width = static_cast<uint32_t>(1 + rng() % (round == 3 ? 300 : 40));
        const uint32_t height = static_cast<uint32_t>(1 + rng() % (round == 3 ? 200 : 40));
        PngSource s =
            RandomSource(rng, kind.color_type, kind.depth, rng() % 4 == 0, trns, width, height);
        s.filters = kFilterChoices[rng() % 6];
        // Levels run from 0, where zlib stores the data uncompressed, to 9.
        s.level = static_cast<int>(rng() % 10);
        const Bytes png = EncodeWithSpng(s);
        SCOPED_TRACE(testing::Message() << "type " << int{kind.color_type} << " depth "
                                        << int{kind.depth} << " " << width << "x" << height);
        Picture picture;
        ASSERT_EQ(DecodePng(png, picture), Status::Ok());
        // The reused picture and scratch must give what the fresh picture gave, although by now
        // they have held files of other sizes and depths and failed decodes.
        ASSERT_EQ(DecodePng(png, reused, scratch), Status::Ok());
        ExpectSamePicture(reused, picture);
        ExpectSameOutcome(png);
        for (int damage = 0; damage < 6; ++damage) {
          Bytes bad = png;
          // Starts after the signature, so the damage reaches the chunk parsing. XOR with 1 to 255
          // cannot leave the byte as it was.
          bad[8 + rng() % (bad.size() - 8)] ^= static_cast<uint8_t>(1 + rng() % 255);
          ExpectSameOutcome(bad);
          (void)DecodePng(bad, reused, scratch);
          ExpectSameOutcome(
              Bytes(png.begin(), png.begin() + static_cast<long>(8 + rng() % (png.size() - 8))));
        }
        Bytes trailing = png;
        // One byte more than an empty chunk takes, so there is enough here to be read as a chunk
        // by a decoder that goes on past IEND.
        trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
        ExpectSameOutcome(trailing);
        ++files;
      }
    }
  }
  // Guards against the loops quietly skipping kinds. Four rounds of 15 kinds, plus the 11 that
  // allow tRNS, make 104 files.
  EXPECT_GT(files, 70);
}

// The 8-bit kinds the fast path takes, with the image data split over many IDAT chunks
// and with an empty IDAT among them.
TEST(DecodePng, FastPathJoinsSplitImageData) {
  const Bytes good = SmallRgba(64, 64);
  // The head is the signature and IHDR, 33 bytes. The stream is the joined payload of the IDAT
  // chunks, one zlib stream that can be cut again at any byte.
  Bytes head, stream;
  for (size_t chunk : ChunkOffsets(good)) {
    const uint32_t length = Be32(&good[chunk]);
    if (std::memcmp(&good[chunk + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), &good[chunk + 8], &good[chunk + 8] + length);
    } else if (std::memcmp(&good[chunk + 4], "IHDR", 4) == 0) {
      head.assign(good.begin(), good.begin() + static_cast<long>(chunk + 12 + length));
    }
  }
  // Pieces of one byte split even the zlib header and trailer across chunks; the larger ones leave
  // a shorter last piece unless the length divides evenly.
  for (uint32_t piece : {1u, 97u, 4096u}) {
    for (bool empty_idat : {false, true}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << " empty IDAT " << empty_idat);
      Bytes png = head;
      auto append_chunk = [&png](const char* type, const uint8_t* data, uint32_t n) {
        test_support::AppendPngChunk(png, type, std::span<const uint8_t>(data, n));
      };
      for (size_t at = 0; at < stream.size(); at += piece) {
        append_chunk("IDAT", &stream[at],
                     static_cast<uint32_t>(std::min<size_t>(piece, stream.size() - at)));
        // The empty chunk follows the first piece, so the stream has begun and must carry on after
        // it.
        if (at == 0 && empty_idat) append_chunk("IDAT", nullptr, 0);
      }
      append_chunk("IEND", nullptr, 0);
      ExpectSameOutcome(png);
      Picture split, whole;
      ASSERT_EQ(DecodePng(good, whole), Status::Ok());
      // With the empty chunk, agreement with libspng is all that is required. Without it, the
      // split file must decode to the same picture as the unsplit one.
      if (!empty_idat) {
        ASSERT_EQ(DecodePng(png, split), Status::Ok());
        ExpectSamePicture(split, whole);
      }
    }
  }
}

// --- GIF ---------------------------------------------------------------------------------

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  // giflib's value for "none" is -1, which no 8-bit pixel index can equal, so comparisons with it
  // need no separate test.
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> local;  // empty: use the global table
  std::vector<uint8_t> pixels;      // rows top to bottom
};

// giflib's output callback. Returning the full length tells giflib that the bytes were written; a
// smaller count would mean a write error.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Writes the frames in order with giflib. A colour table must have a power-of-two number of
// entries, because GifMakeMapObject returns null for other counts.
Bytes EncodeGif(int screen_width, int screen_height, const std::vector<GifColorType>& global,
                const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  // giflib keeps the pointer to the output vector and writes through it until the file is closed,
  // so the vector must stay in place until then.
  GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global_map =
      global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, global_map), GIF_OK);
  for (const GifFrame& f : frames) {
    // A graphics control extension applies to the image after it, so it has to be written before
    // the image descriptor. A frame without transparency gets none.
    if (f.transparent != NO_TRANSPARENT_COLOR) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    ColorMapObject* local =
        f.local.empty() ? nullptr
                        : GifMakeMapObject(static_cast<int>(f.local.size()), f.local.data());
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), GIF_OK);
    std::vector<int> order;
    if (f.interlace) {
      // The interlace flag only marks the file; giflib writes lines in the order it gets them. For
      // 19 rows that order is 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the odd rows.
      for (int pass = 0; pass < 4; ++pass) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // EGifPutLine takes a pointer to mutable pixels, so it is given a copy and the frame stays
      // as the expectation needs it.
      std::vector<GifPixelType> row(f.pixels.begin() + y * f.width,
                                    f.pixels.begin() + (y + 1) * f.width);
      EXPECT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
    }
    GifFreeMapObject(local);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global_map);
  return out;
}

// Red and green wrap around in larger tables: entry 16 is (0, 127, 48). Blue steps by 3, which has
// no common factor with 256, so even 256 entries are distinct colours.
std::vector<GifColorType> Colors(int n) {
  std::vector<GifColorType> colors;
  for (int i = 0; i < n; ++i) {
    colors.push_back({static_cast<GifByteType>(i * 16), static_cast<GifByteType>(255 - i * 8),
                      static_cast<GifByteType>(i * 3)});
  }
  return colors;
}

void ExpectGifPixels(const Picture& picture, const GifFrame& f,
                     const std::vector<GifColorType>& table) {
  ASSERT_EQ(picture.rgba8.size(), size_t(f.width * f.height * 4));
  for (int i = 0; i < f.width * f.height; ++i) {
    const uint8_t index = f.pixels[i];
    const uint8_t* p = &picture.rgba8[size_t(i) * 4];
    // A transparent pixel must come out as four zeros; the table's colour for that index must not
    // show through.
    if (index == f.transparent) {
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>({0, 0, 0, 0})) << i;
    } else {
      EXPECT_EQ(
          std::vector<uint8_t>(p, p + 4),
          std::vector<uint8_t>({table[index].Red, table[index].Green, table[index].Blue, 255}))
          << i;
    }
  }
}

TEST(DecodeGif, FirstFrameWithItsOffsetTransparencyAndInterlace) {
  std::mt19937 rng(5);
  const std::vector<GifColorType> global = Colors(16);
  const std::vector<GifColorType> local = Colors(256);
  for (bool interlace : {false, true}) {
    for (bool use_local : {false, true}) {
      GifFrame first;
      first.left = 7;
      first.top = 3;
      first.width = 21;
      first.height = 19;
      first.interlace = interlace;
      first.transparent = 5;
      if (use_local) first.local = local;
      for (int i = 0; i < first.width * first.height; ++i) {
        first.pixels.push_back(static_cast<uint8_t>(rng() % (use_local ? 256 : 16)));
      }
      // Forces one transparent pixel, so the expectation that the picture is not opaque does not
      // hang on the random indices.
      first.pixels[3] = 5;
      GifFrame second;
      second.width = 40;
      second.height = 30;
      // Covers the whole screen with one colour. A decoder that took the last frame, or composed
      // the two, would give another size and other pixels.
      second.pixels.assign(40 * 30, 1);
      second.local = Colors(2);  // giflib's encoder leaks a local table followed by none
      const Bytes gif = EncodeGif(40, 30, global, {first, second});
      Picture picture;
      ASSERT_EQ(DecodeImage(gif, picture), Status::Ok());
      EXPECT_EQ(picture.format, SourceFormat::kGif);
      // The picture has the frame's own size, with its place on the 40x30 screen kept apart in x0
      // and y0.
      EXPECT_EQ(picture.x0, 7);
      EXPECT_EQ(picture.y0, 3);
      EXPECT_EQ(picture.width, 21u);
      EXPECT_EQ(picture.height, 19u);
      EXPECT_FALSE(picture.wide);
      EXPECT_FALSE(picture.opaque);
      ExpectGifPixels(picture, first, use_local ? local : global);
      // DecodePng takes PNG only.
      EXPECT_FALSE(DecodePng(gif, picture).ok());
    }
  }
}

TEST(DecodeGif, OpaqueWithoutTransparentIndex) {
  GifFrame frame;
  frame.width = 3;
  frame.height = 2;
  frame.pixels = {0, 1, 2, 3, 0, 1};
  const Bytes gif = EncodeGif(3, 2, Colors(4), {frame});
  Picture picture;
  ASSERT_EQ(DecodeImage(gif, picture), Status::Ok());
  EXPECT_TRUE(picture.opaque);
  ExpectGifPixels(picture, frame, Colors(4));
}

// A 1x1 GIF written by hand: global table of `table_bits` (0: none), one pixel `index`.
Bytes TinyGif(bool with_table, uint8_t index) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  gif.push_back(with_table ? 0x80 : 0x00);  // a 2-entry global table, or none
  gif.push_back(0);
  gif.push_back(0);
  if (with_table) gif.insert(gif.end(), {0, 0, 0, 255, 255, 255});
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00});
  // LZW, minimum code size 2: clear (4), the pixel, end (5), three bits each.
  const uint32_t bits = 4u | (uint32_t{index} << 3) | (5u << 6);
  // In order: the minimum code size, a sub-block length of 2, the two data bytes, the empty block
  // that ends the image, and the file trailer.
  gif.insert(gif.end(),
             {2, 2, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), 0, 0x3B});
  return gif;
}

TEST(DecodeGif, RefusesBrokenFiles) {
  Picture picture;
  // The intact file has to decode first; otherwise the refusals below could come from a mistake in
  // the hand-written bytes.
  ASSERT_EQ(DecodeImage(TinyGif(true, 1), picture), Status::Ok());
  EXPECT_EQ(picture.rgba8, Bytes({255, 255, 255, 255}));
  EXPECT_FALSE(DecodeImage(TinyGif(true, 3), picture).ok());   // index beyond the table
  EXPECT_FALSE(DecodeImage(TinyGif(false, 0), picture).ok());  // no colour table at all
  // A header and a screen descriptor followed straight by the trailer: well formed, but with
  // nothing to decode.
  const Bytes no_image = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  EXPECT_FALSE(DecodeImage(no_image, picture).ok());
  const Bytes good = TinyGif(true, 1);
  // Starts at 6 so the signature survives and the GIF decoder gets the file. The loop ends before
  // the cut that removes the trailer alone, so no outcome is demanded for that one.
  for (size_t cut = 6; cut < good.size() - 1; ++cut) {
    EXPECT_FALSE(
        DecodeImage(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), picture).ok())
        << cut;
  }
}

}  // namespace
}  // namespace tessellor::imaging
