// The frames of one animated artwork on their way to the encoders. A producer makes
// output frame i (the composite at time i / fps, premultiplied like the still's canvas)
// on request; EncodeFrames hands each frame to every encoder in turn and drops it, so no
// encoder ever holds more of an artwork than its format needs. An encoder that must see
// every frame before it writes one (the GIF's shared palette) asks for a second pass: the
// frames are made again rather than kept, since composing a frame from decoded element
// frames costs less than keeping it (a 1000 x 1000 frame is 4 MB).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/status.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

struct FrameStreamHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 25;
  uint64_t frames = 1;
  // Times the animation plays again after the first, 0 = forever.
  uint32_t repeat = 0;
  // Every frame has alpha 255 throughout (a background colour is set): encoders may leave
  // the alpha out. A frame that breaks the promise is refused.
  bool opaque = false;
  // 0-100, mapped onto each encoder's own scale (lossless encoders ignore it).
  uint32_t quality = 90;
};

// Where an encoder's bytes go, in order, as they are made.
using ByteSink = std::function<Status(std::span<const uint8_t>)>;

// One consumer of the frame stream: an encoder for one output format.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // How often it needs the frames: 1, or 2 when it must see them all before writing.
  virtual uint32_t passes() const { return 1; }
  // Frame `index` (0 .. frames - 1, in order) of pass `pass`; the canvas is width x height,
  // premultiplied RGBA, and only borrowed for the call.
  virtual Status AddFrame(uint32_t pass, uint64_t index, const Canvas& frame) = 0;
  // After the last frame of the last pass: the rest of the bytes.
  virtual Status Finish() = 0;
};

// Makes output frame `index` into `frame` (resized by the producer to width x height).
using FrameProducer = std::function<Status(uint64_t index, Canvas& frame)>;

// Runs the stream: every pass any encoder needs, frames 0 .. frames - 1 each, then Finish
// on every encoder. The first failure ends it and is returned.
Status EncodeFrames(const FrameStreamHeader& header, const FrameProducer& produce,
                    std::span<FrameEncoder* const> encoders);

// The encoders. Both refuse a header they cannot write (a size of 0, beyond their format,
// or 0 frames) by a text starting "gif: " or "apng: ".

// Animated GIF: one palette of up to 256 colours for the whole artwork, made by
// libimagequant from a histogram of every frame (the first pass), frames remapped onto it
// with dithering (the second pass). Pixels the previous frame already shows are left
// transparent and each frame covers only the rectangle that changed; alpha below 128 is
// transparent, the rest opaque. Delays are GifDelays of the header.
Result<std::unique_ptr<FrameEncoder>> MakeGifEncoder(const FrameStreamHeader& header,
                                                     ByteSink sink);

// APNG, lossless: frame 0 is the default image; each later frame is the rectangle that
// changed, replacing the pixels there. Straight 8-bit samples as the still PNG stores
// them; colour type 2 when the header is opaque, else 6. Each frame lasts 1 / fps.
Result<std::unique_ptr<FrameEncoder>> MakeApngEncoder(const FrameStreamHeader& header,
                                                      ByteSink sink);

}  // namespace tessellor::imaging
