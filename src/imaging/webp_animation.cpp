// The animated WebP decoder: libwebp's demuxer checks the container and the frames'
// places whole before anything is decoded (a truncated file is refused there); the
// canvas and the frame count are checked against the limits; then WebPAnimDecoder hands
// out each frame composed on the canvas, disposal and blending applied, with the time at
// which it ends. Delays are in milliseconds.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/animation_canvas.hpp"
#include "imaging/decoded_picture.hpp"
#include "imaging/limits.hpp"

namespace tessellor::imaging {
namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

}  // namespace

// Parses only the leading headers, not the frames. A parse failure gives false just as a still
// image does, so false does not mean the bytes are a valid WebP.
bool WebpIsAnimated(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  return WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK &&
         features.has_animation != 0;
}

Result<AnimatedElement> DecodeWebpAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                            uint32_t canvas_height, const AnimationLimits& limits) {
  // Borrows `bytes` without copying; the span must stay valid until the decoder below is
  // destroyed.
  const WebPData data{bytes.data(), bytes.size()};
  // Kept outside the block so that they outlive the demuxer, which is freed before the animation
  // decoder is created.
  uint32_t screen_width = 0, screen_height = 0, frame_count = 0, loop_count = 0;
  {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) return Status::Error("webp: damaged or truncated file");
    if ((WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) == 0) {
      return Status::Error("webp: not an animation");
    }
    screen_width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    screen_height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    frame_count = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    loop_count = WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT);
  }
  // The full canvas is checked, not the clipped size, because the decoder composes whole frames
  // however little of them is kept.
  Status status = CheckLayerSize("webp: ", screen_width, screen_height);
  if (!status.ok()) return status;
  if (frame_count == 0) return Status::Error("webp: no frames");
  // Frames are cropped to their top-left corner, not scaled: an 800x600 file on a 500x700 canvas
  // keeps 500x600.
  const uint32_t width = std::min(screen_width, canvas_width);
  const uint32_t height = std::min(screen_height, canvas_height);
  status = CheckAnimationSize("webp: ", frame_count, width, height, false, limits);
  if (!status.ok()) return status;

  WebPAnimDecoderOptions options;
  // Fills every option with its default, so it has to run before the two settings below.
  if (!WebPAnimDecoderOptionsInit(&options)) return Status::Error("webp: library version mismatch");
  options.color_mode = MODE_RGBA;  // straight alpha
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return Status::Error("webp: damaged file or out of memory");

  AnimatedElement element;
  element.kind = AnimationKind::kWebp;
  element.time_base = 1000;
  element.loop_count = loop_count;
  try {
    element.frames.reserve(frame_count);
    int previous_end = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
      uint8_t* pixels = nullptr;
      int end = 0;
      // `pixels` points into the decoder's own buffer, which the next call overwrites, hence the
      // row copies below.
      if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &end)) {
        return Status::Error("webp: frame " + std::to_string(element.frames.size()) +
                             " cannot be decoded");
      }
      AnimationFrame frame;
      // The decoder reports end times, so a delay is the difference of neighbours: ends of 100,
      // 250 and 250 give 100, 150 and 0. The clamp keeps a backward step from turning into a huge
      // unsigned delay.
      frame.delay = static_cast<uint64_t>(std::max(end - previous_end, 0));
      previous_end = end;
      Picture& picture = frame.picture;
      StartPicture(picture, SourceFormat::kPng, width, height);
      picture.rgba8.resize(size_t{width} * height * 4);
      // Source rows are `screen_width` pixels apart and stored rows `width`: with 800 and 500, row
      // 2 is read at byte 6400 and written at byte 4000.
      for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(picture.rgba8.data() + size_t{y} * width * 4,
                    pixels + size_t{y} * screen_width * 4, size_t{width} * 4);
      }
      SetOpaque8(picture);
      element.frames.push_back(std::move(frame));
    }
  } catch (const std::bad_alloc&) {
    return Status::Error("webp: out of memory");
  }
  // An animation that ends before the demuxer's count is refused whole, not returned short.
  if (element.frames.size() != frame_count) return Status::Error("webp: frames missing");
  return element;
}

}  // namespace tessellor::imaging
