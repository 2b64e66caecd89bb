// The GIF89a writer: screen descriptor, looping and graphic control extensions, a local
// 256-colour table in every frame and our own LZW code stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.hpp"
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

// Encodes the animation into `out` (replacing its contents). On failure the status carries
// the error text ("gif: must provide at least one image", "gif: image block is too large
// to encode").
Status EncodeGif(const Animation& animation, std::vector<uint8_t>& out);

// The encoder's refusals, found before any frame is drawn: no frames at all, or a canvas
// rectangle with a corner below 0 or beyond 65535. Ok when the layout can be encoded.
Status CheckGifLayout(const Animation& animation, size_t frame_count);

// Encodes the animation whose frames are already compressed (each the output of
// AppendLzwImageData for a frame of the canvas size); `animation.frames` is not read.
Status EncodeGifImageData(
    const Animation& animation,
    const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& image_data,
    std::vector<uint8_t>& out);

// The LZW string table (2 MB), wiped incrementally after each use so one serves every
// frame a render thread compresses.
struct LzwScratch {
  LzwScratch();
  ~LzwScratch();
  LzwScratch(LzwScratch&&) noexcept;
  LzwScratch& operator=(LzwScratch&&) noexcept;
  struct Table;
  std::unique_ptr<Table> table;
};

// The LZW-compressed image data of one frame (minimum code size 8) as GIF data
// sub-blocks, block terminator included, appended to `out`.
void AppendLzwImageData(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out);
void AppendLzwImageData(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out,
                        LzwScratch& scratch);

}  // namespace tessellor::imaging
