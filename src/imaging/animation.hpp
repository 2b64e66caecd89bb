// Animated layer elements: an animated GIF, an APNG, an animated WebP or a folder of
// numbered PNG frames, decoded into one shape the renderer draws frame by frame. Every
// frame is a whole picture as a still element is (straight RGBA from (0, 0)), with the
// format's disposal and blending already applied, cut to the artwork's canvas, and with
// its display time. Errors are values; nothing here knows of configuration or DNAs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

enum class AnimationKind { kNone, kGif, kApng, kWebp, kFrameFolder };

// The name of a kind in messages: "GIF", "APNG", "WebP", "frame folder" ("still").
const char* AnimationKindName(AnimationKind kind);

// One frame: the picture shown, and for how long, in ticks of the element's time base.
// A delay of 0 is kept as the file gives it (a frame that is never on screen).
struct AnimationFrame {
  Picture picture;
  uint64_t delay = 0;
};

// A decoded animated element. Every frame's picture starts at (0, 0) and has the same
// size: the element's own canvas (a GIF's logical screen, an APNG's or WebP's canvas, a
// folder frame's size) cut to the artwork's canvas. 16-bit APNGs give 16-bit pictures.
struct AnimatedElement {
  AnimationKind kind = AnimationKind::kNone;
  uint32_t time_base = 0;   // ticks per second
  uint32_t loop_count = 0;  // as the file asks, 0 = forever (informational)
  std::vector<AnimationFrame> frames;
};

// Sum of the frames' delays, in ticks.
uint64_t LoopTicks(const AnimatedElement& element);

// What an element may claim before a single frame is decoded. Both are checked against
// the file's headers; a file beyond them is refused by name.
struct AnimationLimits {
  uint32_t max_frames = 3000;
  // Decoded frames, in bytes: frames x cut width x cut height x 4 (8 for 16-bit samples).
  uint64_t max_bytes = uint64_t{4} << 30;
};

// The kind of animation a file holds, from its content: a GIF of at least two images, a
// PNG with an acTL chunk before its image data, a WebP with the animation flag. Anything
// else (a still GIF or PNG, a damaged file, a still WebP) is kNone and stays with the
// still decoders.
AnimationKind DetectAnimation(std::span<const uint8_t> bytes);

// Decodes an animated GIF, APNG or WebP held in memory. `canvas_width` x
// `canvas_height` is the artwork's canvas (0 for a side with no pixels): pixels beyond it
// never show and are not kept. Refusals start "gif: ", "apng: " or "webp: ".
Result<AnimatedElement> DecodeAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                        uint32_t canvas_height, const AnimationLimits& limits = {});

// Decodes a folder of frames: nothing but "0.png", "1.png", ... without gaps, each a PNG
// shown for one output frame (the time base is `frames_per_second`, each delay 1). Files
// are opened beneath `folder` (no symbolic link out, no FIFO or device). Refusals start
// "frame folder: " and name the file.
Result<AnimatedElement> DecodeFrameFolder(const Folder& folder, uint32_t frames_per_second,
                                          uint32_t canvas_width, uint32_t canvas_height,
                                          const AnimationLimits& limits = {});

// The largest frame file a frame folder may hold.
inline constexpr uint64_t MAX_FRAME_FILE_BYTES = uint64_t{1} << 30;

}  // namespace tessellor::imaging
