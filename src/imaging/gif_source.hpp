// giflib reading from memory, shared by the still and the animated GIF decoders.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "base/status.hpp"

namespace tessellor::imaging {

struct GifSource {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

inline int ReadGifBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), source->bytes.size() - source->pos);
  if (n > 0) std::memcpy(out, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

inline Status GifError(int code) {
  const char* text = GifErrorString(code);
  return Status::Error(std::string("gif: ") + (text != nullptr ? text : "decoding failed"));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// An LZW code stands for at most as many pixels as its table holds codes, and is read
// with about log2 of that many bits: 4096 pixels at most per 12-bit code, and so fewer
// than 4096 pixels per byte of image data, whatever the table size.
inline constexpr uint64_t kMaxLzwPixelsPerByte = 4096;

// Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
inline constexpr uint32_t kGifInterlaceStart[4] = {0, 4, 2, 1};
inline constexpr uint32_t kGifInterlaceStep[4] = {8, 8, 4, 2};

}  // namespace tessellor::imaging
