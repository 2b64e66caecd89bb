/*
 * Encodes animations with EncodeGif and checks the result by two separate routes. ExpectRoundTrip
 * reads the file back with giflib and compares sizes and pixels, while ExpectFrames walks the raw
 * bytes from a given offset and passes the joined sub-blocks to StrictLzwDecode. That offset is 13
 * after the bare header, or 32 when the 19-byte looping extension comes first, and the walk should
 * end one byte short of the file, at the trailer. Test data comes from seeded generators, so a
 * failing case repeats with the same pixels.
 */
#include "imaging/gif_writer.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/palette.hpp"
#include "support/gif.hpp"
#include "support/status_printer.hpp"

namespace tessellor::imaging {
namespace {

// ----- Reading back with giflib ----------------------------------------------------------

struct DecodedFrame {
  int left = -1, top = -1, width = -1, height = -1;
  std::vector<uint8_t> indices;
  bool palette_matches = false;
  // Starting values that a successful read does not produce, so a field left unset shows up in a
  // comparison. For transparent, -2 means that no graphic control extension was read, which keeps
  // it apart from giflib's NO_TRANSPARENT_COLOR, which is -1.
  int disposal = -1, delay = -1, transparent = -2;
};

struct Decoded {
  bool ok = false;
  std::string error;
  int screen_width = 0, screen_height = 0;
  bool global_colour_map = true;
  std::vector<DecodedFrame> frames;
};

Decoded DecodeWithGiflib(const std::vector<uint8_t>& bytes) {
  Decoded decoded;
  const test_support::GifImage image = test_support::ReadGifBytes(bytes);
  if (!image.error.empty()) {
    // Returning here leaves ok false and frames empty, so callers must check ok before they index
    // into frames.
    decoded.error = image.error;
    return decoded;
  }
  decoded.ok = true;
  decoded.screen_width = image.width;
  decoded.screen_height = image.height;
  decoded.global_colour_map = !image.global_colours.empty();
  const auto& palette = Plan9Palette();
  for (const test_support::GifFrame& read : image.frames) {
    DecodedFrame frame;
    frame.left = read.left;
    frame.top = read.top;
    frame.width = read.width;
    frame.height = read.height;
    frame.indices = read.indices;
    frame.palette_matches = read.local_colours.size() == 256;
    // The size test seeds palette_matches and the loop condition rereads it, so a table of another
    // size is never indexed and the first differing colour ends the comparison.
    for (size_t c = 0; frame.palette_matches && c < 256; ++c) {
      const PaletteColor& e = palette[c];
      frame.palette_matches = read.local_colours[c] == std::array<uint8_t, 3>{e.r, e.g, e.b};
    }
    if (read.has_graphic_control) {
      frame.disposal = read.disposal;
      frame.delay = read.delay;
      frame.transparent = read.transparent_index;
    }
    decoded.frames.push_back(std::move(frame));
  }
  return decoded;
}

// ----- Building animations ----------------------------------------------------------------

Frame MakeFrame(uint32_t width, uint32_t height, std::vector<uint8_t> indices) {
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.indices = std::move(indices);
  return frame;
}

Frame RandomFrame(uint32_t width, uint32_t height, uint32_t alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> indices(size_t{width} * height);
  // Indices fall in 0 to alphabet - 1, so alphabet must be at least 1. A small alphabet repeats
  // strings often and gives long LZW matches, while 256 gives hardly any.
  for (auto& v : indices) v = static_cast<uint8_t>(rng() % alphabet);
  return MakeFrame(width, height, std::move(indices));
}

Animation MakeAnimation(std::vector<Frame> frames, uint64_t delay, int64_t loop_count) {
  Animation animation;
  // The animation's rectangle starts at the origin and takes its far corner from the first frame
  // alone. Tests that need another rectangle overwrite it afterwards.
  animation.x1 = frames.empty() ? 0 : frames[0].width;
  animation.y1 = frames.empty() ? 0 : frames[0].height;
  animation.delays.assign(frames.size(), delay);
  // ExpectFrames expects disposal 3 as a fixed byte, so changing this value means changing the
  // 0x0C there too.
  animation.disposals.assign(frames.size(), 3);
  animation.loop_count = loop_count;
  // The move comes last because the lines above still read the size and first element of frames.
  animation.frames = std::move(frames);
  return animation;
}

std::vector<uint8_t> Encode(const Animation& animation) {
  std::vector<uint8_t> out;
  // A failed encode is recorded without stopping the test, and the caller goes on with whatever
  // out holds.
  EXPECT_EQ(EncodeGif(animation, out), Status::Ok());
  return out;
}

// Encodes, decodes with giflib and compares every frame's indices.
void ExpectRoundTrip(const Animation& animation) {
  const std::vector<uint8_t> bytes = Encode(animation);
  const Decoded decoded = DecodeWithGiflib(bytes);
  // These two assertions guard the indexing below. They leave only this helper on failure, so the
  // calling test continues.
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.frames.size(), animation.frames.size());
  for (size_t f = 0; f < animation.frames.size(); ++f) {
    EXPECT_EQ(decoded.frames[f].width, static_cast<int>(animation.frames[f].width));
    EXPECT_EQ(decoded.frames[f].height, static_cast<int>(animation.frames[f].height));
    // Comparing to a bool keeps pixel values out of the failure message, which names the frame
    // instead.
    EXPECT_TRUE(decoded.frames[f].indices == animation.frames[f].indices) << "frame " << f;
  }
}

// ----- The byte layout ---------------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  // Taking int lets character literals, hex bytes and computed values share one braced list
  // without narrowing errors. Values above 255 would be cut to their low 8 bits.
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  // A range that runs past the end gives an empty vector, so comparing it with expected bytes
  // fails cleanly instead of reading out of bounds.
  if (at + n > bytes.size()) return {};
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

// A strict reading of one frame's code stream, independent of giflib (which stops once it
// has its pixels): the stream must start with a clear code, every code must be known when
// read, the end code must come at the width a decoder expects after the last data code, and
// only zero padding bits may follow it.
std::string StrictLzwDecode(const std::vector<uint8_t>& data, std::vector<uint8_t>& indices,
                            int& clear_codes) {
  size_t bit = 0;
  auto read = [&](uint32_t width, uint32_t& code) {
    if (bit + width > data.size() * 8) return false;
    code = 0;
    // GIF packs codes from the least significant bit up, and a code may straddle bytes. Reading
    // bit by bit handles that at any width from 9 to 12.
    for (uint32_t i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    return true;
  };
  std::vector<std::vector<uint8_t>> strings(4096);
  for (uint32_t i = 0; i < 256; ++i) strings[i] = {static_cast<uint8_t>(i)};
  uint32_t width = 9, next = 258, code = 0;
  // -1 means no data code has been read since the last clear. The first code after a clear
  // therefore adds no table entry, and may not refer to the entry about to be made.
  int64_t previous = -1;
  bool started = false;
  indices.clear();
  clear_codes = 0;
  while (true) {
    if (!read(width, code)) return "stream ends without an end code";
    if (code == 256) {
      started = true;
      ++clear_codes;
      // The clear code itself was read at the old width; only the codes after it go back to 9
      // bits. Old strings may stay in the table because the check against next makes them
      // unreachable.
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    if (!started) return "stream does not begin with a clear code";
    if (code == 257) break;
    std::vector<uint8_t> entry;
    if (code < 256 || (code >= 258 && code < next)) {
      entry = strings[code];
    } else if (code == next && previous >= 0) {
      // The code names the very entry this step will create, which must be the previous string
      // plus its own first index. For pixels 7, 7, 7 the codes can be 7 then 258: 258 equals next,
      // so it decodes to 7, 7.
      entry = strings[static_cast<size_t>(previous)];
      entry.push_back(entry[0]);
    } else {
      return "unknown code " + std::to_string(code) + " at bit " + std::to_string(bit);
    }
    if (previous >= 0 && next < 4096) {
      strings[next] = strings[static_cast<size_t>(previous)];
      strings[next].push_back(entry[0]);
      ++next;
      // The width grows as soon as the next free code no longer fits. After a clear, data code k
      // leaves next at 257 + k, so k = 255 gives 512 and the following code is read at 10 bits. At
      // 4096 entries the table stops growing and the width stays 12.
      if (next == (1u << width) && width < 12) ++width;
    }
    indices.insert(indices.end(), entry.begin(), entry.end());
    previous = code;
  }
  // An end code has been read by now, so data is not empty and back() is valid. At most 7 bits may
  // remain, and they must be zero.
  if (data.size() * 8 - bit >= 8) return "bytes after the end code";
  if (bit % 8 != 0 && (data.back() >> (bit % 8)) != 0) return "padding bits are not zero";
  return "";
}

// Walks the file after the screen descriptor and looping extension: per frame, checks the
// graphic control extension, descriptor, colour table and code size, then reads the data
// sub-blocks strictly and compares the indices. Returns the offset after the last frame and
// adds each frame's number of clear codes to `clear_codes` when given.
size_t ExpectFrames(const std::vector<uint8_t>& bytes, size_t at, const Animation& animation,
                    int delay_low, int delay_high, std::vector<int>* clear_codes = nullptr) {
  std::vector<uint8_t> table;
  for (const PaletteColor& e : Plan9Palette()) table.insert(table.end(), {e.r, e.g, e.b});
  for (const Frame& frame : animation.frames) {
    // 0x0C is disposal 3 shifted left by two, with no transparency flag; the last two zeros are
    // the transparent index and the block terminator.
    EXPECT_EQ(Slice(bytes, at, 8), Bytes({0x21, 0xF9, 0x04, 0x0C, delay_low, delay_high, 0, 0}));
    at += 8;
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    // 0x87 sets the local colour table flag and the size field 7, meaning 2 to the power 8 = 256
    // entries, hence the 768 bytes checked next.
    EXPECT_EQ(Slice(bytes, at, 10),
              Bytes({0x2C, 0, 0, 0, 0, w & 0xFF, w >> 8, h & 0xFF, h >> 8, 0x87}));
    at += 10;
    EXPECT_EQ(Slice(bytes, at, 768), table);
    at += 768;
    EXPECT_EQ(bytes.at(at), 0x08);
    ++at;
    // Data sub-blocks: full blocks of 255 until the last, then the terminator.
    std::vector<uint8_t> data;
    size_t last = 255;
    // Here at() throws if the file ends early, so a missing terminator cannot make the walk run
    // on. Starting last at 255 lets the first block have any length, and a final block of exactly
    // 255 bytes passes too.
    while (bytes.at(at) != 0) {
      EXPECT_EQ(last, 255u) << "a short sub-block before the last one";
      last = bytes.at(at);
      const std::vector<uint8_t> block = Slice(bytes, at + 1, last);
      data.insert(data.end(), block.begin(), block.end());
      at += 1 + last;
    }
    ++at;
    std::vector<uint8_t> indices;
    int clears = 0;
    EXPECT_EQ(StrictLzwDecode(data, indices, clears), "");
    if (clear_codes != nullptr) clear_codes->push_back(clears);
    EXPECT_TRUE(indices == frame.indices) << "strictly decoded indices differ";
  }
  return at;
}

TEST(EncodeGif, WritesTheExactHeaderExtensionsAndDescriptors) {
  // A width of 300 is 0x012C, so both bytes of the little-endian size fields are non-zero and a
  // swapped order would show.
  Animation animation =
      MakeAnimation({RandomFrame(300, 2, 256, 1), RandomFrame(300, 2, 3, 2)}, 50, 0);
  const std::vector<uint8_t> bytes = Encode(animation);
  EXPECT_EQ(Slice(bytes, 0, 13),
            Bytes({'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Slice(bytes, 13, 19), Bytes({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                         '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00}));
  const size_t end = ExpectFrames(bytes, 32, animation, 50, 0);
  EXPECT_EQ(end + 1, bytes.size());
  EXPECT_EQ(bytes.back(), 0x3B);

  const Decoded decoded = DecodeWithGiflib(bytes);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.screen_width, 300);
  EXPECT_EQ(decoded.screen_height, 2);
  EXPECT_FALSE(decoded.global_colour_map);
  for (const DecodedFrame& frame : decoded.frames) {
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_TRUE(frame.palette_matches);
    EXPECT_EQ(frame.disposal, 3);
    EXPECT_EQ(frame.delay, 50);
    EXPECT_EQ(frame.transparent, NO_TRANSPARENT_COLOR);
  }
}

TEST(EncodeGif, WritesTheLoopingExtensionOnlyForSeveralFramesAndARepeatOfZeroOrMore) {
  struct Case {
    size_t frames;
    int64_t repeat;
    std::vector<uint8_t> loop;  // empty: no looping extension
  };
  // The count is stored as its low 16 bits: 70000 is 0x11170, which leaves 0x1170, written as
  // 0x70, 0x11. A repeat of -1 or a single frame must write no extension.
  const std::vector<Case> cases = {
      {2, 0, {0x00, 0x00}},     {3, 5, {0x05, 0x00}}, {2, 70000, {0x70, 0x11}},
      {2, 65535, {0xFF, 0xFF}}, {2, -1, {}},          {1, 0, {}},
      {1, 70000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, repeat " << c.repeat);
    std::vector<Frame> frames(c.frames, RandomFrame(4, 3, 256, 9));
    const Animation animation = MakeAnimation(frames, 0, c.repeat);
    const std::vector<uint8_t> bytes = Encode(animation);
    size_t at = 13;
    if (!c.loop.empty()) {
      EXPECT_EQ(Slice(bytes, at, 16), Bytes({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                             'E', '2', '.', '0', 0x03, 0x01}));
      EXPECT_EQ(Slice(bytes, at + 16, 3), Bytes({c.loop[0], c.loop[1], 0x00}));
      at += 19;
    }
    const size_t end = ExpectFrames(bytes, at, animation, 0, 0);
    EXPECT_EQ(end + 1, bytes.size());
    ExpectRoundTrip(animation);
  }
}

TEST(EncodeGif, WritesTheLowSixteenBitsOfTheDelayInEveryFrame) {
  // 65536 + 300 keeps only 300, or 0x012C, so the expected bytes are 0x2C and 0x01. The repeat of
  // -1 leaves out the looping extension, so frames start at offset 13.
  for (uint64_t delay : {uint64_t{50}, uint64_t{0}, uint64_t{65536 + 300}}) {
    const Animation animation = MakeAnimation(
        {RandomFrame(5, 5, 4, 1), RandomFrame(5, 5, 4, 2), RandomFrame(5, 5, 4, 3)}, delay, -1);
    const std::vector<uint8_t> bytes = Encode(animation);
    const int low = static_cast<int>(delay & 0xFF), high = static_cast<int>((delay >> 8) & 0xFF);
    EXPECT_EQ(ExpectFrames(bytes, 13, animation, low, high) + 1, bytes.size());
  }
}

// Sizes chosen so the code stream crosses each width change (9 to 10, 10 to 11, 11 to 12
// bits) and the full table at its last code, with random indices (nearly one code per
// index), a tiny alphabet (long strings) and single-colour frames.
TEST(EncodeGif, GiflibReadsBackTheIndicesAcrossCodeWidthChangesAndTableResets) {
  std::vector<Frame> frames;
  uint32_t seed = 100;
  // With one code per index, the width changes after 255, 767 and 1791 data codes and the table is
  // full after 3839. Trying 8 sizes either side also places the end code just before and just
  // after a change.
  for (uint32_t centre : {255u, 256u, 511u, 767u, 1023u, 1791u, 2047u, 3838u, 4095u}) {
    for (uint32_t n = centre - 8; n <= centre + 8; ++n)
      frames.push_back(RandomFrame(n, 1, 256, ++seed));
  }
  frames.push_back(RandomFrame(1, 1, 256, 1));
  frames.push_back(RandomFrame(97, 211, 2, 2));
  frames.push_back(RandomFrame(640, 480, 7, 3));
  frames.push_back(MakeFrame(700, 700, std::vector<uint8_t>(700 * 700, 0)));
  frames.push_back(MakeFrame(3, 1000, std::vector<uint8_t>(3000, 255)));
  for (Frame& frame : frames) {
    SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height);
    ExpectRoundTrip(MakeAnimation({frame}, 0, 0));
    const Animation single = MakeAnimation({frame}, 0, 0);
    const std::vector<uint8_t> bytes = Encode(single);
    EXPECT_EQ(ExpectFrames(bytes, 13, single, 0, 0) + 1, bytes.size());
  }
  // A frame large enough to fill the code table many times, in a several-frame file.
  const Animation large =
      MakeAnimation({RandomFrame(1000, 1000, 256, 7), RandomFrame(1000, 1000, 16, 8)}, 10, 0);
  ExpectRoundTrip(large);
  const std::vector<uint8_t> bytes = Encode(large);
  std::vector<int> clear_codes;
  EXPECT_EQ(ExpectFrames(bytes, 32, large, 10, 0, &clear_codes) + 1, bytes.size());
  // The first clear opens the stream; about one more follows each time the table fills.
  ASSERT_EQ(clear_codes.size(), 2u);
  // A stream that kept using a full table would still decode, so the count is what proves the
  // resets. Nearly a million codes at roughly 3838 per table give about 260 clears; 16 colours
  // make longer strings and fewer codes, hence the lower bound.
  EXPECT_GT(clear_codes[0], 200);
  EXPECT_GT(clear_codes[1], 20);
}

TEST(AppendLzwImageData, AppendsCodeStreamSubBlocksAndTerminator) {
  // Two indices: clear (256), 1, 2, end (257) at 9 bits each, least significant bit first.
  std::vector<uint8_t> out = {0xAA};
  // The 0xAA already in the vector must survive. No minimum code size byte is expected in front of
  // the sub-block length 0x05, as this function leaves that byte to its caller.
  AppendLzwImageData({1, 2}, out);
  // Bit 8 (clear), bit 9 (1), bit 19 (2), bits 27 and 35 (end): 36 bits in 5 bytes.
  EXPECT_EQ(out, Bytes({0xAA, 0x05, 0x00, 0x03, 0x08, 0x08, 0x08, 0x00}));
}

TEST(EncodeGif, RefusesAnEmptyAnimationAndRectanglesBeyondSixteenBits) {
  // The old contents must be gone after a refusal, so a caller never finds stale bytes beside an
  // error.
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_EQ(EncodeGif(Animation{}, out), Status::Error("gif: must provide at least one image"));
  EXPECT_TRUE(out.empty());

  struct Case {
    int64_t x0, y0, x1, y1;
    bool ok;
  };
  // 65535 is the largest value a 16-bit size field holds, so each side is tried at that limit and
  // one past it. The rectangles with a negative origin are small, which shows that the corner
  // itself is refused, not the size.
  const std::vector<Case> cases = {
      {0, 0, 65536, 1, false}, {0, 0, 1, 65536, false}, {-1, 0, 0, 1, false},
      {0, -5, 1, 0, false},    {0, 0, 65535, 1, true},  {0, 0, 1, 65535, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
    // The frame covers the rectangle wherever that is representable.
    const auto w = static_cast<uint32_t>(std::max<int64_t>(0, c.x1 - c.x0));
    const auto h = static_cast<uint32_t>(std::max<int64_t>(0, c.y1 - c.y0));
    Animation animation =
        MakeAnimation({MakeFrame(w, h, std::vector<uint8_t>(size_t{w} * h, 0))}, 0, 0);
    animation.x0 = c.x0;
    animation.y0 = c.y0;
    animation.x1 = c.x1;
    animation.y1 = c.y1;
    // Refilled for each case, because the previous one left it either encoded or empty.
    out = {1, 2, 3};
    const Status status = EncodeGif(animation, out);
    if (c.ok) {
      EXPECT_EQ(status, Status::Ok());
      // Bytes 6 to 9 follow the six-byte signature and hold the screen width and height. The
      // accepted cases start at 0,0, so x1 and y1 are the sizes themselves.
      EXPECT_EQ(Slice(out, 6, 4),
                Bytes({static_cast<int>(c.x1 & 0xFF), static_cast<int>(c.x1 >> 8),
                       static_cast<int>(c.y1 & 0xFF), static_cast<int>(c.y1 >> 8)}));
    } else {
      EXPECT_EQ(status, Status::Error("gif: image block is too large to encode"));
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace tessellor::imaging
