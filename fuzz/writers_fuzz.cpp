// Round trip of the PNG and GIF writers on canvases made from the input: what libspng and
// giflib read back must be what was written.
#include <gif_lib.h>
#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/gif_writer.hpp"
#include "imaging/png_writer.hpp"

namespace {

using tessellor::imaging::Canvas;

void CheckPng(const Canvas& canvas, tessellor::imaging::PngCompression compression) {
  std::vector<uint8_t> png;
  if (!tessellor::imaging::EncodePng(canvas, compression, png).empty()) __builtin_trap();
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  size_t size = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0) __builtin_trap();
  std::vector<uint8_t> out(size);
  if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0) != 0) __builtin_trap();
  spng_ctx_free(ctx);
  for (size_t i = 0; i < out.size(); i += 4) {
    const uint8_t a = canvas.rgba[i + 3];
    if (out[i + 3] != a) __builtin_trap();
    if (a == 255 && std::memcmp(&out[i], &canvas.rgba[i], 3) != 0) __builtin_trap();
    if (a == 0 && (out[i] | out[i + 1] | out[i + 2]) != 0) __builtin_trap();
  }
}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int ReadGif(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(length), reader->bytes->size() - reader->at);
  std::memcpy(buffer, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

void CheckGif(const tessellor::imaging::Animation& animation) {
  std::vector<uint8_t> gif;
  if (!tessellor::imaging::EncodeGif(animation, gif).empty()) __builtin_trap();
  Reader reader{&gif};
  int error = 0;
  GifFileType* file = DGifOpen(&reader, ReadGif, &error);
  if (file == nullptr || DGifSlurp(file) != GIF_OK) __builtin_trap();
  if (static_cast<size_t>(file->ImageCount) != animation.frames.size()) __builtin_trap();
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const auto& indices = animation.frames[i].indices;
    if (std::memcmp(file->SavedImages[i].RasterBits, indices.data(), indices.size()) != 0) {
      __builtin_trap();
    }
  }
  DGifCloseFile(file, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const uint8_t mode = data[2];
  data += 3;
  size -= 3;

  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgba.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
    // Premultiplied pixels: no colour byte above the alpha.
    const uint8_t a = size ? data[(i + 3) % size] : 255;
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t v = size ? data[(i + c) % size] : 0;
      canvas.rgba[i + c] = a == 0 ? 0 : static_cast<uint8_t>(v % (a + 1));
    }
    canvas.rgba[i + 3] = (mode & 1) ? 255 : a;
  }
  CheckPng(canvas, static_cast<tessellor::imaging::PngCompression>((mode >> 1) % 4));

  tessellor::imaging::Animation animation;
  animation.x1 = width;
  animation.y1 = height;
  animation.loop_count = (mode & 8) ? -1 : 0;
  const size_t frames = 1 + (mode >> 4) % 3;
  for (size_t f = 0; f < frames; ++f) {
    tessellor::imaging::Frame frame;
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
  CheckGif(animation);
  return 0;
}
