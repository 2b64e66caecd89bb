// What every fuzz target does with one input, shared with the regression test that replays
// the kept inputs: each check returns an empty text when the code under test behaved, or
// what went wrong. Crashes and sanitizer reports need no text: they stop the process.
#pragma once

#include <gif_lib.h>
#include <spng.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "count_reader.hpp"
#include "imaging/decode.hpp"
#include "imaging/gif_writer.hpp"
#include "imaging/png_writer.hpp"
#include "init.hpp"

namespace tessellor::fuzz {

// The configuration reader on arbitrary bytes: a text or success, nothing else.
inline std::string CheckConfig(std::span<const uint8_t> data) {
  Config config;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::string error = DecodeConfig(text, config);
  // Reading is a function of the bytes alone.
  Config again;
  if (DecodeConfig(text, again) != error) return "config: two readings of one input differ";
  return {};
}

// The count reader on arbitrary text: a value or an error, never both.
inline std::string CheckCount(std::span<const uint8_t> data) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  const CountReading reading = ReadCount(in);
  if (!reading.error.empty() && reading.value != 0) return "count: an error with a value";
  return {};
}

inline bool SamePixels(const imaging::Picture& a, const imaging::Picture& b) {
  return a.width == b.width && a.height == b.height && a.wide == b.wide && a.opaque == b.opaque &&
         a.rgba8 == b.rgba8 && a.rgba16 == b.rgba16;
}

// A copy of a PNG with the CRC of every whole chunk made right, so that mutations inside
// chunks reach the code behind the CRC checks instead of stopping there.
inline std::vector<uint8_t> WithChunkCrcsRepaired(std::span<const uint8_t> data) {
  std::vector<uint8_t> png(data.begin(), data.end());
  size_t pos = 8;
  while (png.size() >= pos + 12) {
    uint8_t* head = png.data() + pos;
    const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                            (uint32_t{head[2]} << 8) | head[3];
    if (png.size() - pos - 12 < length) break;
    const uint32_t crc = libdeflate_crc32(0, head + 4, size_t{length} + 4);
    for (int k = 0; k < 4; ++k) head[8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    pos += size_t{length} + 12;
  }
  return png;
}

// The layer decoders on the bytes as given. A decoded picture holds exactly its pixels,
// and the fast PNG path agrees with libspng alone: the same answer and the same pixels.
inline std::string CheckDecodeOnce(std::span<const uint8_t> data) {
  imaging::Picture picture;
  if (imaging::DecodeImage(data, picture).ok()) {
    const size_t samples = size_t{picture.width} * picture.height * 4;
    if ((picture.wide ? picture.rgba16.size() : picture.rgba8.size()) != samples) {
      return "decode: pixel buffer does not match the picture size";
    }
  }
  imaging::Picture fast;
  imaging::Picture reference;
  const Status fast_status = imaging::DecodePng(data, fast);
  const Status reference_status = imaging::DecodePngWithLibspng(data, reference);
  if (fast_status.ok() != reference_status.ok() ||
      fast_status.message() != reference_status.message()) {
    return "decode: fast PNG path says \"" + fast_status.message() + "\", libspng says \"" +
           reference_status.message() + "\"";
  }
  if (fast_status.ok() && !SamePixels(fast, reference)) {
    return "decode: fast PNG path and libspng decode different pixels";
  }
  return {};
}

inline std::string CheckDecode(std::span<const uint8_t> data) {
  std::string failure = CheckDecodeOnce(data);
  if (failure.empty() && imaging::DetectFormat(data) == imaging::ImageFormat::kPng) {
    const std::vector<uint8_t> repaired = WithChunkCrcsRepaired(data);
    failure = CheckDecodeOnce(repaired);
  }
  return failure;
}

// --------------------------------------------------------------------------------------
// The writers on canvases made from the input, read back by libspng and giflib.

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

inline std::string CheckPngRoundTrip(const imaging::Canvas& canvas, imaging::PngCompression compression) {
  std::vector<uint8_t> png;
  if (Status status = imaging::EncodePng(canvas, compression, png); !status.ok()) {
    return "png writer: " + status.message();
  }
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size != canvas.rgba.size()) {
    return "png writer: libspng reads a different size";
  }
  std::vector<uint8_t> out(size);
  if (spng_decode_image(ctx.get(), out.data(), out.size(), SPNG_FMT_RGBA8, 0) != 0) {
    return "png writer: libspng cannot decode the file";
  }
  for (size_t i = 0; i < out.size(); i += 4) {
    const int a = canvas.rgba[i + 3];
    if (out[i + 3] != a) return "png writer: alpha differs at byte " + std::to_string(i);
    for (size_t c = 0; c < 3; ++c) {
      const int written = out[i + c];
      const int premultiplied = canvas.rgba[i + c];
      // Straight colour written, premultiplied held: multiplied back by the alpha the two
      // agree within one step; opaque pixels exactly, clear pixels are black.
      const bool ok = a == 255   ? written == premultiplied
                      : a == 0   ? written == 0
                                 : std::abs(written * a - premultiplied * 255) <= 255;
      if (!ok) return "png writer: colour differs at byte " + std::to_string(i + c);
    }
  }
  return {};
}

struct GifReader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

inline int ReadGifFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const size_t n = std::min<size_t>(static_cast<size_t>(length), reader->bytes->size() - reader->at);
  std::memcpy(buffer, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

inline std::string CheckGifRoundTrip(const imaging::Animation& animation) {
  std::vector<uint8_t> gif;
  if (Status status = imaging::EncodeGif(animation, gif); !status.ok()) {
    return "gif writer: " + status.message();
  }
  GifReader reader{&gif};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> file(DGifOpen(&reader, ReadGifFromMemory, &error));
  if (!file || DGifSlurp(file.get()) != GIF_OK) return "gif writer: giflib cannot read the file";
  if (static_cast<size_t>(file->ImageCount) != animation.frames.size()) {
    return "gif writer: giflib reads a different frame count";
  }
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const imaging::Frame& frame = animation.frames[i];
    const SavedImage& image = file->SavedImages[i];
    if (static_cast<uint32_t>(image.ImageDesc.Width) != frame.width ||
        static_cast<uint32_t>(image.ImageDesc.Height) != frame.height ||
        std::memcmp(image.RasterBits, frame.indices.data(), frame.indices.size()) != 0) {
      return "gif writer: frame " + std::to_string(i) + " reads back differently";
    }
  }
  return {};
}

// Input layout: width - 1 and height - 1 (mod 64), a mode byte, then sample bytes used
// cyclically. Mode bit 0: every pixel opaque; bits 1-2: PNG compression; bit 3: no
// looping extension; bits 4-5: one to three frames; bits 0-2 also shift the indices down
// so that small palettes and long runs occur.
inline std::string CheckWriters(std::span<const uint8_t> input) {
  if (input.size() < 3) return {};
  const uint32_t width = 1 + input[0] % 64, height = 1 + input[1] % 64;
  const uint8_t mode = input[2];
  const std::span<const uint8_t> data = input.subspan(3);
  const size_t size = data.size();

  imaging::Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgba.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
    // Premultiplied pixels: no colour byte above the alpha.
    const uint8_t a = (mode & 1) ? 255 : (size ? data[(i + 3) % size] : 255);
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t v = size ? data[(i + c) % size] : 0;
      canvas.rgba[i + c] = static_cast<uint8_t>(v % (a + 1));
    }
    canvas.rgba[i + 3] = a;
  }
  std::string error = CheckPngRoundTrip(canvas, static_cast<imaging::PngCompression>((mode >> 1) % 4));
  if (!error.empty()) return error;

  imaging::Animation animation;
  animation.x1 = width;
  animation.y1 = height;
  animation.loop_count = (mode & 8) ? -1 : 0;
  const size_t frames = 1 + (mode >> 4) % 3;
  for (size_t f = 0; f < frames; ++f) {
    imaging::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.resize(size_t{width} * height);
    for (size_t i = 0; i < frame.indices.size(); ++i) {
      frame.indices[i] = size ? static_cast<uint8_t>(data[(i * (f + 1)) % size] >> (mode % 8)) : 0;
    }
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(5);
    animation.disposals.push_back(3);
  }
  return CheckGifRoundTrip(animation);
}

}  // namespace tessellor::fuzz
