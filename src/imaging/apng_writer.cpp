// The APNG encoder. Frame 0 is written whole as the default image (fcTL before IDAT);
// every later frame is the smallest rectangle holding the pixels that differ from the
// frame before, with dispose_op none and blend_op source, so the display after each frame
// is exactly that frame. Rows are filtered as the still PNG's are (FilterScanlinesAs) and
// deflated by libdeflate at the default level; delays are 1/fps exactly.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/frame_stream.hpp"
#include "imaging/png_format.hpp"
#include "imaging/png_writer.hpp"

namespace tessellor::imaging {
namespace {

// Turns a run of full canvases into one APNG byte stream, handed piece by piece to a sink.
// MakeApngEncoder checks the header and has Start send the signature, IHDR and acTL; the caller
// then passes frames by ascending index from 0 to AddFrame and ends with Finish. Each frame is cut
// to its changed rectangle, filtered, compressed and wrapped in chunks in a shared output buffer,
// which Flush empties into the sink. The previous frame's pixels, the next index and the running
// sequence number carry over between calls, so order matters.
constexpr int kDeflateLevel = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle holding every pixel where `a` and `b` differ; empty when none.
Rect ChangedRect(const Canvas& a, const std::vector<uint8_t>& b) {
  // The bounds start inverted, so if no row differs top stays at or below bottom's edge and the
  // result is empty. `b` has no size of its own and must hold as many pixels as `a`.
  uint32_t left = a.width, right = 0, top = a.height, bottom = 0;
  for (uint32_t y = 0; y < a.height; ++y) {
    const uint8_t* row_a = a.rgba.data() + size_t{y} * a.width * 4;
    const uint8_t* row_b = b.data() + size_t{y} * a.width * 4;
    if (std::memcmp(row_a, row_b, size_t{a.width} * 4) == 0) continue;
    // This row is known to differ, so both scans stop without a bounds check. `last` is one past
    // the end: if only pixels 3 and 6 differ, first is 3, last is 7 and the width is 4.
    uint32_t first = 0, last = a.width;
    while (std::memcmp(row_a + 4 * size_t{first}, row_b + 4 * size_t{first}, 4) == 0) ++first;
    while (std::memcmp(row_a + 4 * size_t{last - 1}, row_b + 4 * size_t{last - 1}, 4) == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y + 1;
  }
  if (top >= bottom) return {};
  return {left, top, right - left, bottom - top};
}

class ApngEncoder final : public FrameEncoder {
 public:
  ApngEncoder(const FrameStreamHeader& header, ByteSink sink)
      : header_(header), sink_(std::move(sink)) {}

  Status Start() {
    compressor_.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor_) return Status::Error("apng: out of memory");
    out_.assign(kPngSignature.begin(), kPngSignature.end());
    // Bytes 10 to 12 stay 0: deflate, the standard filters and no interlacing.
    std::array<uint8_t, 13> ihdr{};
    PutBe32(ihdr.data(), header_.width);
    PutBe32(ihdr.data() + 4, header_.height);
    ihdr[8] = 8;
    // Colour type 2 is RGB and 6 is RGBA; the choice must match the `opaque` flag given to
    // FilterScanlinesAs for every frame.
    ihdr[9] = header_.opaque ? 2 : 6;
    AppendPngChunk(out_, "IHDR", ihdr);
    std::array<uint8_t, 8> actl{};
    PutBe32(actl.data(), static_cast<uint32_t>(header_.frames));
    // Plays in all: the first and the repeats; 0 is forever.
    PutBe32(actl.data() + 4, header_.repeat == 0 ? 0 : header_.repeat + 1);
    AppendPngChunk(out_, "acTL", actl);
    return Flush();
  }

  Status AddFrame(uint32_t, uint64_t index, const Canvas& frame) override {
    if (index != next_) return Status::Error("apng: frames out of order");
    // An RGB stream has no place for alpha, so a frame with transparency would silently lose it.
    if (header_.opaque && !CanvasOpaque(frame)) {
      return Status::Error("apng: frame " + std::to_string(index) + " is not opaque");
    }
    try {
      Rect rect{0, 0, frame.width, frame.height};
      if (index > 0) {
        rect = ChangedRect(frame, previous_);
        // A frame must have a size (ReadFrameControl refuses zero), and it is still needed for its
        // delay and for the count in acTL.
        if (rect.width == 0) rect = {0, 0, 1, 1};  // nothing changed: one pixel, as it is
      }
      // The rectangle as a canvas of its own, then filtered and deflated.
      part_.width = rect.width;
      part_.height = rect.height;
      part_.rgba.resize(size_t{rect.width} * rect.height * 4);
      for (uint32_t y = 0; y < rect.height; ++y) {
        // Rows are gathered from the full frame: for a rectangle at (3, 2) in a frame 10 wide, row
        // 0 starts at pixel 23, byte 92.
        std::memcpy(part_.rgba.data() + size_t{y} * rect.width * 4,
                    frame.rgba.data() + ((size_t{rect.y} + y) * frame.width + rect.x) * 4,
                    size_t{rect.width} * 4);
      }
      FilterScanlinesAs(part_, true, header_.opaque, filtered_);
      // The bound is the worst case for this input, so the output fits; only the first `size`
      // bytes of the buffer are used afterwards.
      stream_.resize(libdeflate_zlib_compress_bound(compressor_.get(), filtered_.size()));
      const size_t size = libdeflate_zlib_compress(
          compressor_.get(), filtered_.data(), filtered_.size(), stream_.data(), stream_.size());
      if (size == 0) return Status::Error("apng: compression failed");

      std::array<uint8_t, 26> fctl{};
      // fcTL and fdAT share one counter, while IDAT takes no number. With one data chunk per
      // frame, frame 0 uses 0, frame 1 uses 1 and 2, and frame 2 uses 3 and 4.
      PutBe32(fctl.data(), sequence_++);
      PutBe32(fctl.data() + 4, rect.width);
      PutBe32(fctl.data() + 8, rect.height);
      PutBe32(fctl.data() + 12, rect.x);
      PutBe32(fctl.data() + 16, rect.y);
      fctl[20] = 0, fctl[21] = 1;  // delay 1 / fps
      // Big-endian 16 bits: 300 fps is stored as 1, 44.
      fctl[22] = static_cast<uint8_t>(header_.fps >> 8),
      fctl[23] = static_cast<uint8_t>(header_.fps);
      fctl[24] = 0;  // dispose_op none
      fctl[25] = 0;  // blend_op source
      AppendPngChunk(out_, "fcTL", fctl);
      // The sequence number in fdAT counts towards the chunk's data, so four bytes are kept free
      // for it. The parts join up again into one zlib stream.
      constexpr size_t kPart = kMaxPngChunkData - 4;
      for (size_t at = 0; at < size; at += kPart) {
        const size_t length = std::min(kPart, size - at);
        if (index == 0) {
          AppendPngChunk(out_, "IDAT", {stream_.data() + at, length});
        } else {
          chunk_.resize(4 + length);
          PutBe32(chunk_.data(), sequence_++);
          std::memcpy(chunk_.data() + 4, stream_.data() + at, length);
          AppendPngChunk(out_, "fdAT", chunk_);
        }
      }
      previous_ = frame.rgba;
    } catch (const std::bad_alloc&) {
      return Status::Error("apng: out of memory");
    }
    ++next_;
    return Flush();
  }

  Status Finish() override {
    // acTL has already gone out with the announced count, so a shortfall can only be reported.
    if (next_ != header_.frames) return Status::Error("apng: frames missing");
    AppendPngChunk(out_, "IEND", {});
    return Flush();
  }

 private:
  // The buffer is emptied even when the sink fails, so no bytes are sent twice.
  Status Flush() {
    Status status = sink_(out_);
    out_.clear();
    return status;
  }

  FrameStreamHeader header_;
  ByteSink sink_;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  // Both the index due next and the number of frames taken so far.
  uint64_t next_ = 0;
  uint32_t sequence_ = 0;
  std::vector<uint8_t> previous_, filtered_, stream_, chunk_, out_;
  Canvas part_;
};

}  // namespace

Result<std::unique_ptr<FrameEncoder>> MakeApngEncoder(const FrameStreamHeader& header,
                                                      ByteSink sink) {
  if (header.width == 0 || header.height == 0 || header.width > kMaxPngChunkData ||
      header.height > kMaxPngChunkData) {
    return Status::Error("apng: invalid image size: " + std::to_string(header.width) + "x" +
                         std::to_string(header.height));
  }
  if (header.frames == 0 || header.frames > UINT32_MAX) {
    return Status::Error("apng: invalid frame count " + std::to_string(header.frames));
  }
  // The rate becomes a 16-bit delay denominator, where 0 would be read as 100.
  if (header.fps == 0 || header.fps > 65535) {
    return Status::Error("apng: invalid frame rate " + std::to_string(header.fps));
  }
  auto encoder = std::make_unique<ApngEncoder>(header, std::move(sink));
  // The sink receives the opening chunks before the caller has the encoder; if that fails, no
  // encoder is returned.
  Status status = encoder->Start();
  if (!status.ok()) return status;
  return std::unique_ptr<FrameEncoder>(std::move(encoder));
}

}  // namespace tessellor::imaging
