// The APNG decoder. A walk over the chunks checks every CRC, the order of acTL, fcTL, IDAT
// and fdAT, the sequence numbers (0, 1, 2, ... over fcTL and fdAT together, no gap), each
// frame's rectangle within the canvas, its operations and that its data can hold its
// pixels, all before a frame is decoded. Each frame is then decoded through the project's
// PNG path as a PNG of its own (the file's IHDR at the frame's size, its PLTE and tRNS,
// the frame's data as IDAT) and composed onto the canvas by its blend and dispose
// operations. Only the animation's frames count: a default image before the first fcTL
// is not one of them.
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/animation_canvas.hpp"
#include "imaging/decode.hpp"
#include "imaging/limits.hpp"
#include "imaging/png_format.hpp"

namespace tessellor::imaging {
namespace {

constexpr uint8_t kDisposeBackground = 1, kDisposePrevious = 2;
constexpr uint8_t kBlendSource = 0;
// Deflate turns one input byte into at most 1032 output bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The largest time base the delays of one file may need together (the least common
// multiple of their denominators).
constexpr uint64_t kMaxTimeBase = uint64_t{1} << 31;

struct ApngFrame {
  FrameRect rect;
  uint16_t delay_num = 0, delay_den = 0;
  uint8_t dispose = 0, blend = 0;
  std::vector<std::span<const uint8_t>> data;  // IDAT data, or fdAT data after its number
  uint64_t data_bytes = 0;
};

struct ApngLayout {
  std::span<const uint8_t> ihdr;  // the 13 bytes
  std::vector<PngChunk> palette;  // PLTE and tRNS, as in the file
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, color_type = 0;
  uint32_t frame_count = 0, loop_count = 0;
  std::vector<ApngFrame> frames;
};

uint32_t Channels(uint8_t color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

std::string FrameText(size_t index) { return "apng: frame " + std::to_string(index) + " "; }

// Takes the fcTL `data` as the next frame; checks its rectangle and operations.
Status ReadFrameControl(std::span<const uint8_t> data, ApngLayout& layout, bool before_idat) {
  const size_t index = layout.frames.size();
  if (data.size() != 26) return Status::Error(FrameText(index) + "has a damaged fcTL chunk");
  ApngFrame frame;
  const uint8_t* p = data.data();
  frame.rect = {ReadBe32(p + 12), ReadBe32(p + 16), ReadBe32(p + 4), ReadBe32(p + 8)};
  frame.delay_num = static_cast<uint16_t>((p[20] << 8) | p[21]);
  frame.delay_den = static_cast<uint16_t>((p[22] << 8) | p[23]);
  frame.dispose = p[24];
  frame.blend = p[25];
  const FrameRect& r = frame.rect;
  if (r.width == 0 || r.height == 0) return Status::Error(FrameText(index) + "has no size");
  if (r.x + r.width > layout.width || r.y + r.height > layout.height) {
    return Status::Error(FrameText(index) + "leaves the canvas: " + std::to_string(r.width) + "x" +
                         std::to_string(r.height) + " at (" + std::to_string(r.x) + ", " +
                         std::to_string(r.y) + ") on " + std::to_string(layout.width) + "x" +
                         std::to_string(layout.height));
  }
  if (before_idat &&
      (r.x != 0 || r.y != 0 || r.width != layout.width || r.height != layout.height)) {
    return Status::Error(FrameText(index) + "is the default image but not the whole canvas");
  }
  if (frame.dispose > kDisposePrevious || frame.blend > 1) {
    return Status::Error(FrameText(index) + "has an unknown dispose or blend operation");
  }
  if (index >= layout.frame_count) {
    return Status::Error("apng: more frames than the " + std::to_string(layout.frame_count) +
                         " acTL announces");
  }
  layout.frames.push_back(std::move(frame));
  return Status::Ok();
}

// The walk over the chunks.
Status ReadLayout(std::span<const uint8_t> bytes, const AnimationLimits& limits,
                  ApngLayout& layout) {
  PngChunkReader reader(bytes);
  PngChunk chunk;
  bool seen_actl = false, seen_idat = false, idat_ended = false, default_is_frame = false;
  uint32_t sequence = 0;
  bool first = true;
  while (true) {
    if (!reader.Next(chunk)) return Status::Error("apng: file truncated before IEND");
    if (!chunk.CrcRight()) {
      return Status::Error("apng: damaged " +
                           std::string(reinterpret_cast<const char*>(chunk.type), 4) +
                           " chunk (CRC mismatch)");
    }
    if (first) {
      if (!chunk.Is("IHDR") || chunk.data.size() != 13) return Status::Error("apng: no IHDR");
      layout.ihdr = chunk.data;
      layout.width = ReadBe32(chunk.data.data());
      layout.height = ReadBe32(chunk.data.data() + 4);
      layout.depth = chunk.data[8];
      layout.color_type = chunk.data[9];
      Status status = CheckLayerSize("apng: ", layout.width, layout.height);
      if (!status.ok()) return status;
      first = false;
      continue;
    }
    if (chunk.Is("IEND")) break;
    if (seen_idat && !chunk.Is("IDAT")) idat_ended = true;
    if (chunk.Is("acTL")) {
      if (seen_actl || seen_idat || chunk.data.size() != 8) {
        return Status::Error("apng: misplaced or damaged acTL chunk");
      }
      seen_actl = true;
      layout.frame_count = ReadBe32(chunk.data.data());
      layout.loop_count = ReadBe32(chunk.data.data() + 4);
      if (layout.frame_count == 0) return Status::Error("apng: acTL announces no frames");
      if (layout.frame_count > limits.max_frames) {
        return Status::Error("apng: " + std::to_string(layout.frame_count) +
                             " frames, more than the limit of " +
                             std::to_string(limits.max_frames));
      }
    } else if (chunk.Is("PLTE") || chunk.Is("tRNS")) {
      if (!seen_idat) layout.palette.push_back(chunk);
    } else if (chunk.Is("fcTL") || chunk.Is("fdAT")) {
      if (!seen_actl) return Status::Error("apng: fcTL or fdAT without acTL");
      if (chunk.data.size() < 4) return Status::Error("apng: damaged fcTL or fdAT chunk");
      const uint32_t number = ReadBe32(chunk.data.data());
      if (number != sequence) {
        return Status::Error("apng: sequence number " + std::to_string(number) + " where " +
                             std::to_string(sequence) + " was due (a gap or a reordering)");
      }
      ++sequence;
      if (chunk.Is("fcTL")) {
        Status status = ReadFrameControl(chunk.data, layout, !seen_idat);
        if (!status.ok()) return status;
        if (!seen_idat) default_is_frame = true;
      } else {
        if (!seen_idat) return Status::Error("apng: fdAT before the image data");
        if (layout.frames.empty() || (default_is_frame && layout.frames.size() == 1)) {
          return Status::Error("apng: fdAT without its fcTL");
        }
        ApngFrame& frame = layout.frames.back();
        frame.data.push_back(chunk.data.subspan(4));
        frame.data_bytes += chunk.data.size() - 4;
      }
    } else if (chunk.Is("IDAT")) {
      if (idat_ended) return Status::Error("apng: IDAT chunks not in one run");
      seen_idat = true;
      if (default_is_frame) {
        ApngFrame& frame = layout.frames.front();
        frame.data.push_back(chunk.data);
        frame.data_bytes += chunk.data.size();
      }
    }
  }
  if (!seen_actl) return Status::Error("apng: no acTL chunk: not an animation");
  if (!seen_idat) return Status::Error("apng: no IDAT chunk");
  if (layout.frames.size() != layout.frame_count) {
    return Status::Error("apng: acTL announces " + std::to_string(layout.frame_count) +
                         " frames, the file holds " + std::to_string(layout.frames.size()));
  }
  const uint64_t bits = uint64_t{Channels(layout.color_type)} * layout.depth;
  for (size_t i = 0; i < layout.frames.size(); ++i) {
    const ApngFrame& frame = layout.frames[i];
    if (frame.data.empty()) return Status::Error(FrameText(i) + "has no image data");
    // The frame is within the canvas, so width x height x 64 bits stays below 2^64.
    const uint64_t sample_bytes = frame.rect.width * frame.rect.height * bits / 8;
    if (sample_bytes / kMaxDeflateRatio > frame.data_bytes + 16) {
      return Status::Error(FrameText(i) + "is truncated: image data too short for its size");
    }
  }
  return Status::Ok();
}

// The frame as a PNG file of its own.
void FramePng(const ApngLayout& layout, const ApngFrame& frame, std::vector<uint8_t>& out) {
  out.assign(kPngSignature.begin(), kPngSignature.end());
  std::array<uint8_t, 13> ihdr{};
  std::memcpy(ihdr.data(), layout.ihdr.data(), 13);
  PutBe32(ihdr.data(), static_cast<uint32_t>(frame.rect.width));
  PutBe32(ihdr.data() + 4, static_cast<uint32_t>(frame.rect.height));
  AppendPngChunk(out, "IHDR", ihdr);
  for (const PngChunk& chunk : layout.palette) {
    AppendPngChunk(out, chunk.Is("PLTE") ? "PLTE" : "tRNS", chunk.data);
  }
  for (const auto& part : frame.data) AppendPngChunk(out, "IDAT", part);
  AppendPngChunk(out, "IEND", {});
}

// The frames' time base: the least common multiple of their delay denominators (0 stands
// for 100); 0 when it would pass kMaxTimeBase.
uint64_t TimeBase(const std::vector<ApngFrame>& frames) {
  uint64_t base = 1;
  for (const ApngFrame& frame : frames) {
    const uint64_t den = frame.delay_den == 0 ? 100 : frame.delay_den;
    const uint64_t reduced = den / std::gcd(den, uint64_t{frame.delay_num});
    base = base / std::gcd(base, reduced) * reduced;
    if (base > kMaxTimeBase) return 0;
  }
  return base;
}

// The frame's delay in ticks of `time_base`, which the reduced denominator divides.
uint64_t DelayTicks(const ApngFrame& frame, uint64_t time_base) {
  const uint64_t num = frame.delay_num;
  const uint64_t den = frame.delay_den == 0 ? 100 : frame.delay_den;
  const uint64_t common = std::gcd(num, den);
  return num / common * (time_base / (den / common));
}

}  // namespace

bool PngIsAnimated(std::span<const uint8_t> bytes) {
  PngChunkReader reader(bytes);
  PngChunk chunk;
  while (reader.Next(chunk)) {
    if (chunk.Is("acTL")) return true;
    if (chunk.Is("IDAT") || chunk.Is("IEND")) return false;
  }
  return false;
}

Result<AnimatedElement> DecodeApng(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                   uint32_t canvas_height, const AnimationLimits& limits) {
  if (bytes.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return Status::Error(std::string(NOT_A_PNG_ERROR));
  }
  ApngLayout layout;
  Status status = ReadLayout(bytes, limits, layout);
  if (!status.ok()) return status;
  const uint32_t width = std::min(layout.width, canvas_width);
  const uint32_t height = std::min(layout.height, canvas_height);
  const bool wide = layout.depth == 16;
  status = CheckAnimationSize("apng: ", layout.frames.size(), width, height, wide, limits);
  if (!status.ok()) return status;
  const uint64_t time_base = TimeBase(layout.frames);
  if (time_base == 0) return Status::Error("apng: frame delays on too many different time scales");

  AnimatedElement element;
  element.kind = AnimationKind::kApng;
  element.time_base = static_cast<uint32_t>(time_base);
  element.loop_count = layout.loop_count;
  AnimationCanvas canvas;
  if (!canvas.Start(width, height, wide)) return Status::Error("apng: out of memory");
  std::vector<uint8_t> png;
  DecodeScratch scratch;
  Picture picture;
  try {
    element.frames.reserve(layout.frames.size());
    for (size_t i = 0; i < layout.frames.size(); ++i) {
      const ApngFrame& frame = layout.frames[i];
      FramePng(layout, frame, png);
      status = DecodePng(png, picture, scratch);
      if (!status.ok())
        return Status::Error(FrameText(i) + "cannot be decoded: " + status.message());
      // A first frame that restores the one before it restores the empty canvas.
      const uint8_t dispose =
          i == 0 && frame.dispose == kDisposePrevious ? kDisposeBackground : frame.dispose;
      if (dispose == kDisposePrevious && !canvas.Save())
        return Status::Error("apng: out of memory");
      canvas.Draw(picture, frame.rect.x, frame.rect.y,
                  frame.blend == kBlendSource ? FrameBlend::kSource : FrameBlend::kOver);
      if (!canvas.Emit(DelayTicks(frame, time_base), element.frames)) {
        return Status::Error("apng: out of memory");
      }
      if (dispose == kDisposeBackground) canvas.Clear(frame.rect);
      if (dispose == kDisposePrevious) canvas.Restore();
    }
  } catch (const std::bad_alloc&) {
    return Status::Error("apng: out of memory");
  }
  return element;
}

}  // namespace tessellor::imaging
