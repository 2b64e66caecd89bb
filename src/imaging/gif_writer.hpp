// The GIF89a writer: screen descriptor, looping and graphic control extensions, a local
// 256-colour table in every frame and our own LZW code stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/frame.hpp"

namespace tessellor::imaging {

struct Animation {
  std::vector<Frame> frames;
  std::vector<uint64_t> delays;    // hundredths of a second, per frame
  std::vector<uint8_t> disposals;  // per frame
  int64_t loop_count = 0;          // < 0: no looping extension
  // The canvas rectangle, corners ordered: from (x0, y0) to (x1, y1), maximum exclusive.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Encodes the animation into `out` (replacing its contents). Returns an empty text on
// success, otherwise the error text ("gif: must provide at least one image", "gif: image
// block is too large to encode").
std::string EncodeGif(const Animation& animation, std::vector<uint8_t>& out);

// The LZW-compressed image data of one frame (minimum code size 8) as GIF data
// sub-blocks, block terminator included, appended to `out`.
void AppendLzwImageData(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out);

}  // namespace tessellor::imaging
