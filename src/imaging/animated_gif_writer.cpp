// The animated GIF encoder over libimagequant.
//
// Pass 1 adds every frame to one histogram; after it the histogram is quantised into at
// most 255 colours (one index stays free for transparency when no colour of the palette
// is transparent), written as the global colour table. Pass 2 remaps each frame onto that
// palette with dithering. Alpha is first made two-level: below 128 transparent, the rest
// opaque with its straight colour.
//
// Frames are written one behind: frame k goes out when frame k + 1 is known, because its
// disposal depends on the next frame. When the next frame is transparent where frame k is
// not, frame k is disposed to the background (cleared), its rectangle widened to cover
// every such pixel; otherwise it is kept. Each frame covers the rectangle in which it
// differs from what is on screen, and inside it the pixels already showing the right
// index are written transparent. With one palette for all frames, "the same index" is
// "the same colour", so nothing that should change is left out.
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "imaging/frame_stream.hpp"
#include "imaging/gif_writer.hpp"
#include "imaging/timeline.hpp"

namespace tessellor::imaging {
namespace {

constexpr uint8_t kDisposeKeep = 1, kDisposeBackground = 2;

struct AttrDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct HistogramDeleter {
  void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};
struct ResultDeleter {
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
struct ImageDeleter {
  void operator()(liq_image* p) const { liq_image_destroy(p); }
};

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

struct Rect {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;  // empty
  bool empty() const { return x0 >= x1; }
  void Add(uint32_t x, uint32_t y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  }
  void Add(const Rect& r) {
    if (!r.empty())
      x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0), x1 = std::max(x1, r.x1),
      y1 = std::max(y1, r.y1);
  }
};

class GifEncoder final : public FrameEncoder {
 public:
  GifEncoder(const FrameStreamHeader& header, ByteSink sink)
      : header_(header), sink_(std::move(sink)), delays_(GifDelays(header.frames, header.fps)) {}

  Status Start() {
    attr_.reset(liq_attr_create());
    if (!attr_) return Status::Error("gif: out of memory");
    if (liq_set_max_colors(attr_.get(), 255) != LIQ_OK ||
        liq_set_quality(attr_.get(), 0, static_cast<int>(std::min(header_.quality, 100u))) !=
            LIQ_OK ||
        liq_set_speed(attr_.get(), 4) != LIQ_OK) {
      return Status::Error("gif: quantiser settings refused");
    }
    histogram_.reset(liq_histogram_create(attr_.get()));
    if (!histogram_) return Status::Error("gif: out of memory");
    const size_t pixels = size_t{header_.width} * header_.height;
    try {
      straight_.resize(pixels * 4);
      current_.resize(pixels);
      pending_.resize(pixels);
      shown_.resize(pixels);
    } catch (const std::bad_alloc&) {
      return Status::Error("gif: out of memory");
    }
    return Status::Ok();
  }

  uint32_t passes() const override { return 2; }

  Status AddFrame(uint32_t pass, uint64_t index, const Canvas& frame) override {
    MakeStraight(frame);
    std::unique_ptr<liq_image, ImageDeleter> image(
        liq_image_create_rgba(attr_.get(), straight_.data(), static_cast<int>(header_.width),
                              static_cast<int>(header_.height), 0));
    if (!image) return Status::Error("gif: out of memory");
    if (pass == 0) {
      if (liq_histogram_add_image(histogram_.get(), attr_.get(), image.get()) != LIQ_OK) {
        return Status::Error("gif: frame " + std::to_string(index) + " cannot be quantised");
      }
      return Status::Ok();
    }
    if (index == 0) {
      Status status = MakePalette();
      if (!status.ok()) return status;
    }
    if (liq_write_remapped_image(result_.get(), image.get(), current_.data(), current_.size()) !=
        LIQ_OK) {
      return Status::Error("gif: frame " + std::to_string(index) + " cannot be remapped");
    }
    for (size_t p = 0; p < current_.size(); ++p) {
      current_[p] = straight_[4 * p + 3] == 0 ? transparent_ : opaque_of_[current_[p]];
    }
    if (index > 0) {
      Status status = WritePending(&current_);
      if (!status.ok()) return status;
    }
    std::swap(pending_, current_);
    pending_index_ = index;
    return Status::Ok();
  }

  Status Finish() override {
    if (!result_ || pending_index_ + 1 != header_.frames)
      return Status::Error("gif: frames missing");
    Status status = WritePending(nullptr);
    if (!status.ok()) return status;
    out_.push_back(0x3B);
    return Flush();
  }

 private:
  // The premultiplied frame as straight RGBA with two-level alpha.
  void MakeStraight(const Canvas& frame) {
    const uint8_t* in = frame.rgba.data();
    uint8_t* out = straight_.data();
    const size_t pixels = straight_.size() / 4;
    for (size_t p = 0; p < pixels; ++p, in += 4, out += 4) {
      const uint32_t a = in[3];
      if (a < 128) {
        std::memset(out, 0, 4);
      } else if (a == 255) {
        std::memcpy(out, in, 3);
        out[3] = 255;
      } else {
        // As the still PNG stores it.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * 65535u / a) >> 8);
        out[3] = 255;
      }
    }
  }

  // Quantises the histogram; writes the header, the colour table and the looping
  // extension.
  Status MakePalette() {
    liq_result* result = nullptr;
    if (liq_histogram_quantize(histogram_.get(), attr_.get(), &result) != LIQ_OK || !result) {
      return Status::Error("gif: the frames cannot be quantised");
    }
    result_.reset(result);
    histogram_.reset();
    if (liq_set_dithering_level(result_.get(), 1.0f) != LIQ_OK) {
      return Status::Error("gif: quantiser settings refused");
    }
    const liq_palette* palette = liq_get_palette(result_.get());
    const uint32_t count = std::min<uint32_t>(palette->count, 255);
    transparent_ = static_cast<uint8_t>(count);  // a free index, unless the palette has one
    for (uint32_t i = 0; i < count; ++i) {
      if (palette->entries[i].a < 128) {
        transparent_ = static_cast<uint8_t>(i);
        break;
      }
    }
    // Before the first frame the screen shows nothing.
    std::fill(shown_.begin(), shown_.end(), transparent_);
    // Opaque pixels only ever take opaque colours: a colour the quantiser made
    // transparent is replaced by the nearest opaque one.
    for (uint32_t i = 0; i < 256; ++i) {
      opaque_of_[i] = static_cast<uint8_t>(i);
      if (i < count && palette->entries[i].a >= 128) continue;
      uint32_t best = transparent_, best_distance = UINT32_MAX;
      const liq_color from = i < count ? palette->entries[i] : liq_color{0, 0, 0, 0};
      for (uint32_t j = 0; j < count; ++j) {
        const liq_color& to = palette->entries[j];
        if (to.a < 128) continue;
        const int dr = from.r - to.r, dg = from.g - to.g, db = from.b - to.b;
        const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        if (distance < best_distance) best = j, best_distance = distance;
      }
      opaque_of_[i] = static_cast<uint8_t>(best);
    }

    out_.insert(out_.end(), {'G', 'I', 'F', '8', '9', 'a'});
    Put16(out_, header_.width);
    Put16(out_, header_.height);
    out_.push_back(0xF7);  // global colour table of 256 entries, 8-bit colour resolution
    out_.push_back(transparent_);
    out_.push_back(0x00);
    for (uint32_t i = 0; i < 256; ++i) {
      if (i < count) {
        out_.insert(out_.end(),
                    {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
      } else {
        out_.insert(out_.end(), {0, 0, 0});
      }
    }
    if (header_.frames > 1) {
      out_.insert(out_.end(), {0x21, 0xFF, 0x0B});
      const char* app = "NETSCAPE2.0";
      out_.insert(out_.end(), app, app + 11);
      out_.insert(out_.end(), {0x03, 0x01});
      Put16(out_, std::min<uint32_t>(header_.repeat, 65535));
      out_.push_back(0x00);
    }
    return Status::Ok();
  }

  // Writes the pending frame, disposed as `next` needs (nullptr after the last frame).
  Status WritePending(const std::vector<uint8_t>* next) {
    const uint32_t width = header_.width;
    Rect clear, changed;
    if (pending_index_ == 0) {
      changed = {0, 0, width, header_.height};
    }
    for (uint32_t y = 0; y < header_.height; ++y) {
      const size_t row = size_t{y} * width;
      for (uint32_t x = 0; x < width; ++x) {
        const size_t p = row + x;
        if (pending_[p] != shown_[p]) changed.Add(x, y);
        if (next != nullptr && (*next)[p] == transparent_ && pending_[p] != transparent_) {
          clear.Add(x, y);
        }
      }
    }
    const uint8_t disposal = clear.empty() ? kDisposeKeep : kDisposeBackground;
    Rect rect = changed;
    rect.Add(clear);
    if (rect.empty()) rect = {0, 0, 1, 1};  // nothing changes: one transparent pixel

    // Graphic control: disposal, transparency on, the delay.
    out_.insert(out_.end(), {0x21, 0xF9, 0x04, static_cast<uint8_t>((disposal << 2) | 1)});
    Put16(out_, delays_[pending_index_]);
    out_.push_back(transparent_);
    out_.push_back(0x00);
    out_.push_back(0x2C);
    Put16(out_, rect.x0);
    Put16(out_, rect.y0);
    Put16(out_, rect.x1 - rect.x0);
    Put16(out_, rect.y1 - rect.y0);
    out_.push_back(0x00);  // no local colour table, not interlaced
    out_.push_back(0x08);  // LZW minimum code size
    try {
      part_.resize(size_t{rect.x1 - rect.x0} * (rect.y1 - rect.y0));
    } catch (const std::bad_alloc&) {
      return Status::Error("gif: out of memory");
    }
    size_t at = 0;
    for (uint32_t y = rect.y0; y < rect.y1; ++y) {
      for (uint32_t x = rect.x0; x < rect.x1; ++x) {
        const size_t p = size_t{y} * width + x;
        part_[at++] = pending_[p] == shown_[p] ? transparent_ : pending_[p];
        shown_[p] = disposal == kDisposeBackground ? transparent_ : pending_[p];
      }
    }
    AppendLzwImageData(part_, out_, lzw_);
    return Flush();
  }

  Status Flush() {
    Status status = sink_(out_);
    out_.clear();
    return status;
  }

  FrameStreamHeader header_;
  ByteSink sink_;
  std::vector<uint16_t> delays_;
  std::unique_ptr<liq_attr, AttrDeleter> attr_;
  std::unique_ptr<liq_histogram, HistogramDeleter> histogram_;
  std::unique_ptr<liq_result, ResultDeleter> result_;
  uint8_t transparent_ = 0;
  std::array<uint8_t, 256> opaque_of_{};
  std::vector<uint8_t> straight_;
  std::vector<uint8_t> current_, pending_, shown_;  // palette indices, whole canvas
  uint64_t pending_index_ = 0;
  std::vector<uint8_t> part_, out_;
  LzwScratch lzw_;
};

}  // namespace

Result<std::unique_ptr<FrameEncoder>> MakeGifEncoder(const FrameStreamHeader& header,
                                                     ByteSink sink) {
  if (header.width == 0 || header.height == 0 || header.width > 65535 || header.height > 65535) {
    return Status::Error("gif: invalid image size: " + std::to_string(header.width) + "x" +
                         std::to_string(header.height));
  }
  if (header.frames == 0 || header.frames > UINT32_MAX) {
    return Status::Error("gif: invalid frame count " + std::to_string(header.frames));
  }
  if (header.fps == 0 || header.fps > 50) {
    return Status::Error("gif: " + std::to_string(header.fps) +
                         " frames a second: a GIF shows at most 50");
  }
  auto encoder = std::make_unique<GifEncoder>(header, std::move(sink));
  Status status = encoder->Start();
  if (!status.ok()) return status;
  return std::unique_ptr<FrameEncoder>(std::move(encoder));
}

}  // namespace tessellor::imaging
