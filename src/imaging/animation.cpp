// Animated elements: recognising them, the frame folder, and the canvas the GIF, APNG and
// WebP decoders compose their frames on.
#include "imaging/animation.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "imaging/animation_canvas.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_picture.hpp"

namespace tessellor::imaging {

const char* AnimationKindName(AnimationKind kind) {
  switch (kind) {
    case AnimationKind::kGif:
      return "GIF";
    case AnimationKind::kApng:
      return "APNG";
    case AnimationKind::kWebp:
      return "WebP";
    case AnimationKind::kFrameFolder:
      return "frame folder";
    // kNone lands here, so asking for the name of an undetected kind is allowed.
    default:
      return "still";
  }
}

// Delays of 0 add nothing: 3, 0 and 5 give 8. The result is 0 for an element without frames or
// with only zero delays, so a caller must rule that out before dividing by it.
uint64_t LoopTicks(const AnimatedElement& element) {
  uint64_t total = 0;
  for (const AnimationFrame& frame : element.frames) total += frame.delay;
  return total;
}

namespace {

// A RIFF file has its tag at byte 0, a four-byte length, then the form type at byte 8. The size
// test comes first because the two comparisons read up to byte 12.
bool IsWebp(std::span<const uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

}  // namespace

AnimationKind DetectAnimation(std::span<const uint8_t> bytes) {
  switch (DetectFormat(bytes)) {
    case ImageFormat::kGif:
      return GifIsAnimated(bytes) ? AnimationKind::kGif : AnimationKind::kNone;
    case ImageFormat::kPng:
      return PngIsAnimated(bytes) ? AnimationKind::kApng : AnimationKind::kNone;
    default:
      // The order matters: WebpIsAnimated is asked only once the twelve header bytes have matched.
      return IsWebp(bytes) && WebpIsAnimated(bytes) ? AnimationKind::kWebp : AnimationKind::kNone;
  }
}

// The choice rests on the format alone and DetectAnimation is not consulted, so a still GIF or PNG
// passed here also goes to the animation decoder.
Result<AnimatedElement> DecodeAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                        uint32_t canvas_height, const AnimationLimits& limits) {
  switch (DetectFormat(bytes)) {
    case ImageFormat::kGif:
      return DecodeGifAnimation(bytes, canvas_width, canvas_height, limits);
    case ImageFormat::kPng:
      return DecodeApng(bytes, canvas_width, canvas_height, limits);
    default:
      if (IsWebp(bytes)) return DecodeWebpAnimation(bytes, canvas_width, canvas_height, limits);
      return Status::Error("image: unknown format");
  }
}

Status CheckAnimationSize(const char* prefix, uint64_t frames, uint32_t width, uint32_t height,
                          bool wide, const AnimationLimits& limits) {
  if (frames > limits.max_frames) {
    return Status::Error(std::string(prefix) + std::to_string(frames) +
                         " frames, more than the limit of " + std::to_string(limits.max_frames));
  }
  // width x height < 2^64 always; times 8 and the frame count checked by division.
  const uint64_t frame_bytes = uint64_t{width} * height;
  const uint64_t per_pixel = wide ? 8 : 4;
  // `frame_bytes` counts pixels; the bytes of each enter through `per_pixel`. Rounding down in the
  // divisions does not change the verdict. With the default 4 GiB, 8-bit samples and 1000 frames
  // the bound is 1073741 pixels: 1000x1000 passes, 1100x1000 is refused. Testing `frames` first
  // keeps the division from dividing by zero.
  if (frames != 0 && frame_bytes != 0 && (frame_bytes > limits.max_bytes / per_pixel / frames)) {
    return Status::Error(std::string(prefix) + std::to_string(frames) + " frames of " +
                         std::to_string(width) + "x" + std::to_string(height) +
                         " take more than the limit of " + std::to_string(limits.max_bytes) +
                         " bytes decoded");
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------
// The frame folder.

namespace {

// The frame number of "<n>.png", n in decimal without leading zeros; false for any other
// name.
bool FrameNumber(const std::string& name, uint32_t& number) {
  constexpr std::string_view kSuffix = ".png";
  // At least one and at most nine digits may precede the suffix. The largest number is then
  // 999999999, which fits 32 bits, so the sum below cannot overflow.
  if (name.size() <= kSuffix.size() || name.size() > kSuffix.size() + 9 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string_view digits(name.data(), name.size() - kSuffix.size());
  // "0" passes and "07" does not. Each number thus has exactly one name, which lets
  // DecodeFrameFolder rebuild the name from the number when it opens the file.
  if (digits.size() > 1 && digits[0] == '0') return false;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  number = value;
  return true;
}

// `picture` (whole, from (0, 0)) cut to width x height.
Picture CutPicture(Picture&& picture, uint32_t width, uint32_t height) {
  // A picture that already fits is moved on without copying its samples. Otherwise each side is
  // limited on its own: 300x100 on a 200x200 canvas becomes 200x100.
  if (picture.width <= width && picture.height <= height) return std::move(picture);
  Picture cut;
  StartPicture(cut, picture.format, std::min(picture.width, width),
               std::min(picture.height, height));
  cut.wide = picture.wide;
  const size_t row = size_t{cut.width} * 4;
  // Source and target rows differ in length, so rows are copied one by one. Cutting 300 columns to
  // 200, row 2 starts at sample 2400 in the source and at 1600 in the target.
  auto copy = [&](const auto& from, auto& to) {
    to.resize(row * cut.height);
    for (uint32_t y = 0; y < cut.height; ++y) {
      std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(size_t{y} * picture.width * 4), row,
                  to.begin() + static_cast<std::ptrdiff_t>(size_t{y} * row));
    }
  };
  if (cut.wide) {
    copy(picture.rgba16, cut.rgba16);
    SetOpaque16(cut);
  } else {
    copy(picture.rgba8, cut.rgba8);
    SetOpaque8(cut);
  }
  return cut;
}

}  // namespace

// The names are checked completely before a file is opened; then the frames are decoded in numeric
// order, whatever order the listing had. The first failure ends the call, and no partial element
// is returned.
Result<AnimatedElement> DecodeFrameFolder(const Folder& folder, uint32_t frames_per_second,
                                          uint32_t canvas_width, uint32_t canvas_height,
                                          const AnimationLimits& limits) {
  const std::string prefix = "frame folder: ";
  if (frames_per_second == 0) return Status::Error(prefix + "0 frames per second");
  Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries.ok()) return Status::Error(prefix + entries.message());
  // Indexed by frame number and as long as the highest number seen plus one. Files 0, 1 and 3 give
  // four entries with entry 2 false, which is reported as "2.png is missing".
  std::vector<bool> present;
  for (const FolderEntry& entry : *entries) {
    uint32_t number = 0;
    // Symbolic links pass this test by type alone; where they lead matters only when
    // ReadFileBeneath opens them.
    if (!FrameNumber(entry.name, number) || (entry.type != DT_REG && entry.type != DT_LNK)) {
      return Status::Error(prefix + "\"" + entry.name +
                           "\" is not a frame (only 0.png, 1.png, ... may be there)");
    }
    // This must precede the resize: a single file named 999999999.png would otherwise grow
    // `present` to a billion entries.
    if (number >= limits.max_frames) {
      return Status::Error(prefix + entry.name + " is beyond the limit of " +
                           std::to_string(limits.max_frames) + " frames");
    }
    if (number >= present.size()) present.resize(number + 1, false);
    present[number] = true;
  }
  if (present.empty()) return Status::Error(prefix + "no frames (0.png, 1.png, ...)");
  const auto gap = std::find(present.begin(), present.end(), false);
  if (gap != present.end()) {
    return Status::Error(prefix + std::to_string(gap - present.begin()) +
                         ".png is missing: frames run from 0.png without gaps");
  }

  AnimatedElement element;
  element.kind = AnimationKind::kFrameFolder;
  element.time_base = frames_per_second;
  DecodeScratch scratch;
  uint32_t width = 0, height = 0;
  for (size_t i = 0; i < present.size(); ++i) {
    const std::string name = std::to_string(i) + ".png";
    Result<std::string> bytes = ReadFileBeneath(folder, name, MAX_FRAME_FILE_BYTES);
    if (!bytes.ok()) return Status::Error(prefix + name + ": " + bytes.message());
    Picture picture;
    Status status = DecodePng({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                              picture, scratch);
    if (!status.ok()) return Status::Error(prefix + name + ": " + status.message());
    // Frame 0 sets the size for the whole folder, so the limit can be checked only after it is
    // decoded, but still before room is reserved and the other frames are read. The cut sides are
    // counted, since only those pixels are kept.
    if (i == 0) {
      width = picture.width;
      height = picture.height;
      status = CheckAnimationSize(prefix.c_str(), present.size(), std::min(width, canvas_width),
                                  std::min(height, canvas_height), picture.wide, limits);
      if (!status.ok()) return status;
      element.frames.reserve(present.size());
    } else if (picture.width != width || picture.height != height) {
      // Sizes are compared before cutting: frames 300 and 400 wide are refused together even if
      // the canvas would cut both to 200.
      return Status::Error(prefix + name + " is " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + ", 0.png is " + std::to_string(width) +
                           "x" + std::to_string(height));
    }
    // One tick is one output frame, so 50 frames at 25 frames per second last 50 ticks, or two
    // seconds.
    element.frames.push_back({CutPicture(std::move(picture), canvas_width, canvas_height), 1});
  }
  return element;
}

// ---------------------------------------------------------------------------------------
// The composition canvas.

bool AnimationCanvas::Start(uint32_t width, uint32_t height, bool wide) {
  width_ = width;
  height_ = height;
  wide_ = wide;
  const size_t samples = size_t{width} * height * 4;
  // Only the buffer for the chosen sample size is allocated. Clear, Draw, Save, Restore and Emit
  // all pick their buffer by `wide_`, so it must not change without a new Start.
  return wide ? TryResize(rgba16_, samples) : TryResize(rgba8_, samples);
}

namespace {

// `rect` cut to width x height: the columns [x0, x1) and rows [y0, y1).
struct Span2 {
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
// Edges are limited in 64 bits before they are narrowed. On a canvas 100 wide, x 90 with width 30
// gives columns 90 to 100; x 120 gives 100 to 100, an empty span.
Span2 Cut(const FrameRect& rect, uint32_t width, uint32_t height) {
  Span2 s;
  s.x0 = static_cast<uint32_t>(std::min<uint64_t>(rect.x, width));
  s.y0 = static_cast<uint32_t>(std::min<uint64_t>(rect.y, height));
  s.x1 = static_cast<uint32_t>(std::min<uint64_t>(rect.x + rect.width, width));
  s.y1 = static_cast<uint32_t>(std::min<uint64_t>(rect.y + rect.height, height));
  return s;
}

// Sets all four samples of each pixel to 0, which is transparent black. An empty span writes
// nothing.
template <typename T>
void ClearSamples(std::vector<T>& rgba, uint32_t width, const Span2& s) {
  for (uint32_t y = s.y0; y < s.y1; ++y) {
    std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>((size_t{y} * width + s.x0) * 4),
                size_t{s.x1 - s.x0} * 4, T{0});
  }
}

// `x` and `y` are where the picture's top left corner lies on the canvas, and `s` is the part of
// the picture that falls inside it. kSource replaces the canvas samples, alpha included; any other
// blend goes pixel by pixel through BlendOverPixel, with the largest value of the sample type.
template <typename T>
void DrawSamples(std::vector<T>& rgba, uint32_t width, const std::vector<T>& from,
                 uint32_t from_width, uint64_t x, uint64_t y, const Span2& s, FrameBlend blend) {
  constexpr uint64_t kMax = sizeof(T) == 1 ? 255 : 65535;
  for (uint32_t row = s.y0; row < s.y1; ++row) {
    T* dst = rgba.data() + (size_t{row} * width + s.x0) * 4;
    // Canvas positions are turned back into picture positions. For a picture 30 wide at (90, 10)
    // on a canvas 100 wide, canvas row 12 is written from sample 5160 on and read from sample 240
    // on, ten pixels long.
    const T* src = from.data() + ((row - y) * from_width + (s.x0 - x)) * 4;
    const size_t count = s.x1 - s.x0;
    if (blend == FrameBlend::kSource) {
      std::copy_n(src, count * 4, dst);
    } else {
      for (size_t i = 0; i < count; ++i) BlendOverPixel(dst + 4 * i, src + 4 * i, kMax);
    }
  }
}

}  // namespace

void AnimationCanvas::Clear(const FrameRect& rect) {
  const Span2 s = Cut(rect, width_, height_);
  if (wide_) {
    ClearSamples(rgba16_, width_, s);
  } else {
    ClearSamples(rgba8_, width_, s);
  }
}

// The samples are taken from the picture's buffer that matches the canvas, so the picture must
// have the same sample size as the one given to Start.
void AnimationCanvas::Draw(const Picture& picture, uint64_t x, uint64_t y, FrameBlend blend) {
  const Span2 s = Cut({x, y, picture.width, picture.height}, width_, height_);
  if (wide_) {
    DrawSamples(rgba16_, width_, picture.rgba16, picture.width, x, y, s, blend);
  } else {
    DrawSamples(rgba8_, width_, picture.rgba8, picture.width, x, y, s, blend);
  }
}

// There is one saved state: a further Save replaces it. False means that memory ran out, and
// Restore must not be relied on then.
bool AnimationCanvas::Save() {
  try {
    if (wide_) {
      saved16_ = rgba16_;
    } else {
      saved8_ = rgba8_;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Needs a successful Save since the last Start, or the canvas would take over a buffer of another
// size. The state is copied, not moved, so it can be restored again.
void AnimationCanvas::Restore() {
  if (wide_) {
    rgba16_ = saved16_;
  } else {
    rgba8_ = saved8_;
  }
}

// Copies the canvas, which stays as it is for the next frame to be composed on. False means that
// memory ran out.
bool AnimationCanvas::Emit(uint64_t delay, std::vector<AnimationFrame>& frames) const {
  try {
    AnimationFrame frame;
    frame.delay = delay;
    Picture& picture = frame.picture;
    // Composed frames carry kPng whichever format they were decoded from.
    StartPicture(picture, SourceFormat::kPng, width_, height_);
    picture.wide = wide_;
    if (wide_) {
      picture.rgba16 = rgba16_;
      SetOpaque16(picture);
    } else {
      picture.rgba8 = rgba8_;
      SetOpaque8(picture);
    }
    frames.push_back(std::move(frame));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace tessellor::imaging
