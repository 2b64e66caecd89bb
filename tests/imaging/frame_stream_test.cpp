// The animated encoders fed through the frame stream, their files read back with
// independent decoders (giflib; libspng and zlib for each APNG frame rebuilt as a PNG)
// and composed here by the formats' rules: exact for APNG, within the quantiser's error
// for GIF, whose alpha is two-level.
#include "imaging/frame_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/animation.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"

namespace tessellor::imaging {
namespace {

using test_support::BigEndian32;

// Premultiplied frames: a background (or none), a square of `size` at (x, y) moving one
// pixel right per frame, and a half-transparent pixel in the corner.
std::vector<Canvas> MovingSquare(uint32_t width, uint32_t height, uint32_t frames, bool opaque,
                                 uint32_t size = 2) {
  std::vector<Canvas> out;
  for (uint32_t f = 0; f < frames; ++f) {
    // Starts as transparent black. Without the opaque background, whatever the square and the
    // corner do not cover stays that way.
    Canvas canvas{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 0)};
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = canvas.rgba.data() + (size_t{y} * width + x) * 4;
        if (opaque) {
          // A gradient: more colours than a palette holds when the canvas is large.
          p[0] = static_cast<uint8_t>(x * 255 / width);
          p[1] = static_cast<uint8_t>(y * 255 / height);
          p[2] = 200;
          p[3] = 255;
        }
        // The square stops at the right edge: with width 7 and size 2 it stays at x = 5 from frame
        // 5 on. The size must not exceed the width, or the unsigned subtraction wraps.
        const uint32_t left = std::min(f, width - size);
        if (x >= left && x < left + size && y >= 1 && y < 1 + size) {
          p[0] = 250, p[1] = 20, p[2] = 10, p[3] = 255;
        }
      }
    }
    if (!opaque) {
      uint8_t* corner = canvas.rgba.data() + (size_t{height - 1} * width + width - 1) * 4;
      // Premultiplied, so no colour exceeds the alpha. The alpha of 128 is also the lowest that
      // the GIF check counts as visible.
      corner[0] = 64, corner[1] = 0, corner[2] = 32, corner[3] = 128;
    }
    out.push_back(std::move(canvas));
  }
  return out;
}

// The straight RGBA a PNG stores for a premultiplied canvas.
std::vector<uint8_t> Straight(const Canvas& canvas) {
  // Undoes the premultiplication with the rounding that the APNG test demands byte for byte. The
  // corner value 64 at alpha 128 gives 64 * 65535 / 128 = 32767, and shifted right by 8 that is
  // 127. A colour equal to its alpha gives exactly 255. Alpha 0 becomes black, which avoids a
  // division by zero.
  std::vector<uint8_t> out(canvas.rgba.size());
  for (size_t p = 0; p < out.size(); p += 4) {
    const uint32_t a = canvas.rgba[p + 3];
    for (int c = 0; c < 3; ++c) {
      out[p + c] = a == 0     ? 0
                   : a == 255 ? canvas.rgba[p + c]
                              : static_cast<uint8_t>((canvas.rgba[p + c] * 65535u / a) >> 8);
    }
    out[p + 3] = static_cast<uint8_t>(a);
  }
  return out;
}

struct Encoded {
  Status status;
  std::vector<uint8_t> bytes;
  // How often a frame was asked for. Divided by the number of frames, it tells how many passes the
  // encoder made.
  int produced = 0;
};

// Runs one encoder over the frames and collects its output. A failure to create the encoder and a
// failure while encoding both end up in the status, so the refusal tests need not know which step
// said no.
Encoded Encode(const FrameStreamHeader& header, const std::vector<Canvas>& frames,
               Result<std::unique_ptr<FrameEncoder>> (*make)(const FrameStreamHeader&, ByteSink)) {
  Encoded encoded;
  // The sink writes into the result by reference. The result is declared before the encoder and so
  // outlives it, including anything written while the encoder is being destroyed.
  auto encoder = make(header, [&](std::span<const uint8_t> bytes) {
    encoded.bytes.insert(encoded.bytes.end(), bytes.begin(), bytes.end());
    return Status::Ok();
  });
  if (!encoder.ok()) {
    encoded.status = encoder.status();
    return encoded;
  }
  FrameEncoder* encoders[] = {encoder->get()};
  encoded.status = EncodeFrames(
      header,
      [&](uint64_t index, Canvas& frame) {
        ++encoded.produced;
        // Copies rather than moves, because an encoder with two passes asks for the same index
        // again.
        frame = frames[index];
        return Status::Ok();
      },
      encoders);
  return encoded;
}

// Takes the size from the first frame, so the list must not be empty. Tests then change single
// fields to make a header that no longer fits its frames.
FrameStreamHeader HeaderFor(const std::vector<Canvas>& frames, uint32_t fps, bool opaque) {
  FrameStreamHeader header;
  header.width = frames[0].width;
  header.height = frames[0].height;
  header.fps = fps;
  header.frames = frames.size();
  header.opaque = opaque;
  return header;
}

// ---------------------------------------------------------------------------------------
// APNG, read back by hand: each frame's data made into a PNG of its own for libspng.

struct ApngReading {
  uint32_t frames_announced = 0, plays = 0;
  uint8_t colour_type = 0;
  std::vector<std::vector<uint8_t>> displays;  // straight RGBA after each frame
  // Numerator and denominator of each delay in seconds, kept unreduced as the file stores them.
  std::vector<std::pair<uint32_t, uint32_t>> delays;
};

ApngReading ReadApng(const std::vector<uint8_t>& file) {
  ApngReading reading;
  std::string error;
  const std::vector<test_support::PngChunk> chunks = test_support::WalkPngChunks(file, &error);
  EXPECT_TRUE(error.empty()) << error;
  std::vector<uint8_t> ihdr;
  // One counter for fcTL and fdAT together: APNG numbers both kinds in a single series from zero.
  uint32_t width = 0, height = 0, sequence = 0;
  std::vector<uint8_t> display;
  std::vector<uint8_t> fctl, data;
  // Decodes the frame gathered so far and draws it onto the display. A frame's end is only known
  // when the next fcTL or IEND arrives, so the call comes then. The first fcTL finds nothing
  // gathered, and the call returns at once.
  auto finish_frame = [&]() {
    if (fctl.empty()) return;
    const uint32_t w = BigEndian32(&fctl[4]), h = BigEndian32(&fctl[8]);
    const uint32_t x = BigEndian32(&fctl[12]), y = BigEndian32(&fctl[16]);
    // With these two settings a frame simply replaces its rectangle and stays, so the plain row
    // copy below is the full composition. Other values would need clearing or blending.
    EXPECT_EQ(fctl[24], 0);  // dispose none
    EXPECT_EQ(fctl[25], 0);  // blend source
    std::vector<uint8_t> png(test_support::kPngSignature.begin(),
                             test_support::kPngSignature.end());
    // Borrows the file's IHDR for depth, colour type and the rest, and replaces only width and
    // height with those of the frame's rectangle.
    std::vector<uint8_t> header = ihdr;
    header[0] = static_cast<uint8_t>(w >> 24), header[1] = static_cast<uint8_t>(w >> 16);
    header[2] = static_cast<uint8_t>(w >> 8), header[3] = static_cast<uint8_t>(w);
    header[4] = static_cast<uint8_t>(h >> 24), header[5] = static_cast<uint8_t>(h >> 16);
    header[6] = static_cast<uint8_t>(h >> 8), header[7] = static_cast<uint8_t>(h);
    test_support::AppendPngChunk(png, "IHDR", header);
    test_support::AppendPngChunk(png, "IDAT", data);
    test_support::AppendPngChunk(png, "IEND", {});
    const test_support::PngImage image = test_support::ReadPngBytes(png);
    EXPECT_TRUE(image.error.empty()) << image.error;
    // Stops on a decoding error, so the copy never reads from an image that was not filled. Each
    // row goes to the frame's offset on the full-width display.
    for (uint32_t row = 0; row < h && image.error.empty(); ++row) {
      std::copy_n(image.rgba.begin() + static_cast<ptrdiff_t>(size_t{row} * w * 4), size_t{w} * 4,
                  display.begin() + static_cast<ptrdiff_t>((size_t{y + row} * width + x) * 4));
    }
    // Stores a copy of the whole canvas, not just the rectangle, so it compares directly with a
    // full input frame.
    reading.displays.push_back(display);
    reading.delays.push_back(
        {uint32_t{fctl[20]} << 8 | fctl[21], uint32_t{fctl[22]} << 8 | fctl[23]});
    // Both must be emptied, or the next frame's data would be appended to this one's.
    fctl.clear();
    data.clear();
  };
  for (const test_support::PngChunk& chunk : chunks) {
    EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    if (chunk.type == "IHDR") {
      ihdr = chunk.data;
      width = BigEndian32(&ihdr[0]);
      height = BigEndian32(&ihdr[4]);
      reading.colour_type = ihdr[9];
      // The canvas starts as transparent black, as APNG prescribes, so areas that no frame covers
      // stay clear.
      display.assign(size_t{width} * height * 4, 0);
    } else if (chunk.type == "acTL") {
      reading.frames_announced = BigEndian32(&chunk.data[0]);
      reading.plays = BigEndian32(&chunk.data[4]);
    } else if (chunk.type == "fcTL" || chunk.type == "fdAT") {
      EXPECT_EQ(BigEndian32(&chunk.data[0]), sequence++);
      if (chunk.type == "fcTL") {
        // Has to run before the new fcTL is stored, since the gathered data still belongs to the
        // old one.
        finish_frame();
        fctl = chunk.data;
      } else {
        // Drops the 4-byte sequence number; what remains is the same kind of data an IDAT holds.
        data.insert(data.end(), chunk.data.begin() + 4, chunk.data.end());
      }
    } else if (chunk.type == "IDAT") {
      // The first frame's data is in ordinary IDAT chunks. It joins that frame because its fcTL
      // has come before.
      data.insert(data.end(), chunk.data.begin(), chunk.data.end());
    } else if (chunk.type == "IEND") {
      finish_frame();
    }
  }
  return reading;
}

TEST(ApngEncoder, EveryFrameExactlyAfterReadingBack) {
  for (const bool opaque : {true, false}) {
    SCOPED_TRACE(opaque);
    std::vector<Canvas> frames = MovingSquare(7, 5, 5, opaque);
    // The unchanged frame must still be written, with its own delay, as the count of five below
    // requires.
    frames[3] = frames[2];  // a frame that changes nothing
    FrameStreamHeader header = HeaderFor(frames, 12, opaque);
    header.repeat = 2;
    const Encoded encoded = Encode(header, frames, MakeApngEncoder);
    ASSERT_TRUE(encoded.status.ok()) << encoded.status.message();
    EXPECT_EQ(encoded.produced, 5);  // one pass
    const ApngReading reading = ReadApng(encoded.bytes);
    // Opaque input is stored as RGB (2) without an alpha channel, other input as RGBA (6).
    EXPECT_EQ(reading.colour_type, opaque ? 2 : 6);
    EXPECT_EQ(reading.frames_announced, 5u);
    // The header counts repeats after the first showing, while the file counts showings: 2 repeats
    // make 3 plays.
    EXPECT_EQ(reading.plays, 3u);
    ASSERT_EQ(reading.displays.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(reading.displays[i], Straight(frames[i])) << "frame " << i;
      // A frame at 12 a second lasts exactly 1/12 of a second. The fraction can hold that, so no
      // delays need rounding here.
      EXPECT_EQ(reading.delays[i], (std::pair<uint32_t, uint32_t>{1, 12}));
    }
    // Our own decoder reads the same frames.
    const Result<AnimatedElement> element = DecodeAnimation(encoded.bytes, 100, 100);
    ASSERT_TRUE(element.ok()) << element.message();
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(element->frames[i].picture.rgba8, Straight(frames[i])) << "frame " << i;
    }
  }
}

TEST(ApngEncoder, RefusesWhatItCannotWrite) {
  std::vector<Canvas> frames = MovingSquare(4, 4, 2, false);
  // The header promises opaque frames, but these have a transparent background. The promise is
  // checked against the pixels, and the first frame already breaks it.
  EXPECT_EQ(Encode(HeaderFor(frames, 12, true), frames, MakeApngEncoder).status.message(),
            "apng: frame 0 is not opaque");
  FrameStreamHeader empty = HeaderFor(frames, 12, false);
  // Only the header is changed; the frames keep their real size.
  empty.width = 0;
  EXPECT_EQ(Encode(empty, frames, MakeApngEncoder).status.message(),
            "apng: invalid image size: 0x4");
}

// ---------------------------------------------------------------------------------------
// GIF, read back with giflib and composed as browsers do.

std::vector<std::vector<uint8_t>> ComposeGif(const test_support::GifImage& gif) {
  // Returns the full canvas as shown after each frame. Disposal 2 clears the frame's rectangle, 3
  // puts back what was there before, and other values leave the canvas as drawn.
  std::vector<std::vector<uint8_t>> displays;
  std::vector<uint8_t> canvas(size_t(gif.width) * gif.height * 4, 0), saved;
  for (const test_support::GifFrame& frame : gif.frames) {
    // Saved before drawing, because disposal 3 has to bring back the canvas without this frame.
    if (frame.disposal == 3) saved = canvas;
    const auto& colours = frame.local_colours.empty() ? gif.global_colours : frame.local_colours;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const int index = frame.indices[size_t(y) * frame.width + x];
        // A transparent pixel leaves what is below it in place; it does not clear the canvas.
        if (index == frame.transparent_index) continue;
        uint8_t* p = canvas.data() + (size_t(frame.top + y) * gif.width + frame.left + x) * 4;
        p[0] = colours[index][0], p[1] = colours[index][1], p[2] = colours[index][2], p[3] = 255;
      }
    }
    // Recorded before disposal, which takes effect only once the frame has been shown.
    displays.push_back(canvas);
    if (frame.disposal == 2) {
      for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
          std::fill_n(
              canvas.begin() +
                  static_cast<ptrdiff_t>((size_t(frame.top + y) * gif.width + frame.left + x) * 4),
              4, 0);
        }
      }
    }
    if (frame.disposal == 3) canvas = saved;
  }
  return displays;
}

// Mean and largest colour difference of opaque pixels; alpha must match its two levels.
void ExpectNearGif(const std::vector<uint8_t>& shown, const Canvas& frame, double mean_bound,
                   int max_bound) {
  const std::vector<uint8_t> expected = Straight(frame);
  ASSERT_EQ(shown.size(), expected.size());
  double total = 0;
  int largest = 0;
  size_t count = 0;
  for (size_t p = 0; p < shown.size(); p += 4) {
    // Alpha from 128 up must be shown as 255 and anything lower as 0. Hidden pixels are then
    // skipped, since their colour has no meaning.
    const bool visible = expected[p + 3] >= 128;
    ASSERT_EQ(shown[p + 3], visible ? 255 : 0) << "pixel " << p / 4;
    if (!visible) continue;
    for (int c = 0; c < 3; ++c) {
      const int difference = std::abs(int{shown[p + c]} - int{expected[p + c]});
      total += difference;
      largest = std::max(largest, difference);
      ++count;
    }
  }
  // The count is of channels, three for each visible pixel. The minimum of 1 turns a fully hidden
  // frame into a mean of 0 instead of a division by zero.
  EXPECT_LE(total / std::max<size_t>(count, 1), mean_bound);
  EXPECT_LE(largest, max_bound);
}

TEST(GifEncoder, FramesWithinTheQuantisersErrorAfterReadingBack) {
  struct Case {
    uint32_t width, height, square;
    bool opaque;
    uint32_t quality;
    // Upper bounds for the mean and the largest channel difference; zero for both demands exact
    // colours.
    double mean;
    int max;
  };
  // At full quality a few colours come through exactly; a gradient of thousands within a
  // dithering error.
  for (const Case& c : {Case{7, 5, 2, true, 100, 0, 0}, Case{7, 5, 2, false, 100, 0, 0},
                        Case{96, 64, 20, true, 90, 3, 40}}) {
    SCOPED_TRACE(std::to_string(c.width) + (c.opaque ? " opaque" : " transparent"));
    std::vector<Canvas> frames = MovingSquare(c.width, c.height, 6, c.opaque, c.square);
    // A repeated frame must not be merged into its neighbour: the frame count and the list of
    // delays below both include it.
    frames[4] = frames[3];
    FrameStreamHeader header = HeaderFor(frames, 12, c.opaque);
    header.quality = c.quality;
    const Encoded encoded = Encode(header, frames, MakeGifEncoder);
    ASSERT_TRUE(encoded.status.ok()) << encoded.status.message();
    EXPECT_EQ(encoded.produced, 12);  // two passes
    const test_support::GifImage gif = test_support::ReadGifBytes(encoded.bytes);
    ASSERT_TRUE(gif.error.empty()) << gif.error;
    // In a GIF's loop extension, zero means repeat without end.
    EXPECT_EQ(gif.loop_count, 0);
    ASSERT_EQ(gif.frames.size(), frames.size());
    std::vector<int> delays;
    for (const auto& frame : gif.frames) delays.push_back(frame.delay);
    // GIF delays are whole hundredths of a second, and 100 / 12 is 8.33. Rounding each frame's end
    // time instead of its length gives 8, 17, 25, 33, 42 and 50, whose steps are these delays. The
    // total stays at half a second, where six delays of 8 would give 0.48.
    EXPECT_EQ(delays, (std::vector<int>{8, 9, 8, 8, 9, 8}));
    const std::vector<std::vector<uint8_t>> displays = ComposeGif(gif);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ExpectNearGif(displays[i], frames[i], c.mean, c.max);
    }
    // Later frames only cover what changed.
    EXPECT_LT(gif.frames[1].width * gif.frames[1].height, int(c.width * c.height));
  }
}

TEST(GifEncoder, RefusesWhatAGifCannotShow) {
  std::vector<Canvas> frames = MovingSquare(4, 4, 2, true);
  // The shortest delay accepted is two hundredths of a second, which is 50 frames a second; 60
  // would need 1.67.
  EXPECT_EQ(Encode(HeaderFor(frames, 60, true), frames, MakeGifEncoder).status.message(),
            "gif: 60 frames a second: a GIF shows at most 50");
  FrameStreamHeader wide = HeaderFor(frames, 25, true);
  // GIF stores its sizes in 16 bits, so 65535 is the widest possible. The rate of 25 is within the
  // limit, which leaves the width as the reason for the refusal.
  wide.width = 70000;
  EXPECT_EQ(Encode(wide, frames, MakeGifEncoder).status.message(),
            "gif: invalid image size: 70000x4");
}

}  // namespace
}  // namespace tessellor::imaging
