// The video encoders of the frame stream: MP4 (H.264 by libx264) and WebM (VP9 by
// libvpx-vp9), both through FFmpeg's libraries in the process. Each encoder converts the
// premultiplied frames it is handed to the video's pixel format, encodes and muxes them
// into memory (the MP4's index is moved to the front when it is done, which needs the
// whole file), and hands the finished file to its sink in one piece at Finish: nothing
// reaches the sink when a frame fails, and the caller's writer decides where it goes.
//
// Settings are fixed so that the same frames give the same bytes with the same library
// build: a set number of encoder threads, the muxer's and the codec's bit-exact mode (no
// creation time, no library version strings), and the colour conversion in its bit-exact
// path. Colours are BT.709, limited range, and tagged so.
//
// FFmpeg's libraries (and the hundred more they load) are only loaded, with the module
// holding the encoders, the first time a video is made or read: every other run of the
// program starts without them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "imaging/frame_stream.hpp"

namespace tessellor::imaging {

enum class VideoFormat {
  kMp4,   // H.264 (High profile), yuv420p, no alpha; "mp4"
  kWebm,  // VP9, yuv420p, or yuva420p with the alpha kept when the frames are not opaque; "webm"
};

// "mp4" or "webm": the file extension and the start of every text about the format.
inline std::string_view VideoFormatName(VideoFormat format) {
  return format == VideoFormat::kMp4 ? "mp4" : "webm";
}

struct VideoSettings {
  // Straight RGB under every pixel where the format keeps no alpha (MP4; WebM of opaque
  // frames), and the colour of the MP4's padding: the artwork's background, black when it
  // has none.
  std::array<uint8_t, 3> background{0, 0, 0};
  // Threads the encoder runs besides the caller's (1 or more); part of the output's
  // identity: the same frames with another count may give other bytes.
  uint32_t threads = 1;
};

// The size of the video made from a canvas of width x height: the MP4's is padded to even
// sides by one column on the right and one row at the bottom (4:2:0 H.264 takes no odd
// side); the WebM's is the canvas's.
struct VideoSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
inline VideoSize VideoSizeFor(VideoFormat format, uint32_t width, uint32_t height) {
  if (format == VideoFormat::kWebm) return {width, height};
  return {width + width % 2, height + height % 2};
}

// Refuses a canvas, frame rate or frame count the format's encoder or its players cannot
// take, by a text starting "mp4: " or "webm: " (for check, before a run).
Status CheckVideo(VideoFormat format, const FrameStreamHeader& header);

// The encoder's constant rate factor for `quality` 0-100: CRF 51 ... 12 for H.264 (90 is
// 16), 63 ... 15 for VP9 (90 is 20).
inline uint32_t VideoCrf(VideoFormat format, uint32_t quality) {
  const double q = std::min<uint32_t>(quality, 100);
  if (format == VideoFormat::kMp4) return static_cast<uint32_t>(std::lround(51 - q * 0.39));
  return static_cast<uint32_t>(std::lround(63 - q * 0.48));
}

// The encoder for `format`; refuses what CheckVideo refuses, and says so when the library
// build has no such encoder. One pass over the frames.
Result<std::unique_ptr<FrameEncoder>> MakeVideoEncoder(VideoFormat format,
                                                       const FrameStreamHeader& header,
                                                       const VideoSettings& settings,
                                                       ByteSink sink);

// What a video file's container says of it, read from its headers alone (nothing is
// decoded): for the collection reader to weigh a written file against the configuration.
struct VideoFacts {
  VideoFormat format = VideoFormat::kMp4;
  uint32_t streams = 0;  // all streams; the video's facts are of the first video stream
  std::string codec;     // "h264", "vp9"
  uint32_t width = 0;
  uint32_t height = 0;
  double duration = 0;  // seconds
};

// Reads `bytes` as `format`: refused by a text starting "mp4: " or "webm: " when the
// container's signature is not the format's (an MP4's "ftyp" box first, a WebM's EBML
// header), when the container cannot be read, or when it holds no video stream.
Result<VideoFacts> ReadVideoFacts(VideoFormat format, std::span<const uint8_t> bytes);

}  // namespace tessellor::imaging
