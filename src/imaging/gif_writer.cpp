// The GIF89a writer: logical screen, optional looping extension, and per frame a graphic
// control extension, an image descriptor with a 256-entry local colour table and LZW data.
#include "imaging/gif_writer.hpp"

#include <algorithm>
#include <array>

#include "imaging/palette.hpp"

namespace tessellor::imaging {
namespace {

// Largest value a 16-bit GIF dimension or position can hold.
constexpr int64_t kMaxGifCoordinate = 65535;

void Put16(std::vector<uint8_t>& out, uint64_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// ---------------------------------------------------------------------------------------
// LZW for a minimum code size of 8 (256 literal codes).
//
// Bit order: codes are packed least significant bit first. The first code occupies the low
// bits of the first byte, and a code that does not fit in the current byte continues in the
// low bits of the next one. The packed bytes are cut into data sub-blocks of at most 255
// bytes, each preceded by its length, and the stream ends with a zero-length block.
//
// Codes: 0..255 are the literal indices, 256 is the clear code, 257 end of information,
// and 258 onwards are the strings learnt so far. The stream begins with a clear code and
// ends with the end code.
//
// Code-size growth: after a clear the width is 9 bits and the next free code is 258. Every
// code written after the clear (except the clear and end codes themselves) is followed by
// next += 1 (the new string "written code + following index" takes the old value of next);
// as soon as next exceeds 2^width and the width is below 12, the width grows by one, before
// the following code is written. A decoder counts the same way, one code behind in the
// strings it knows but in step on the width, so both switch at the same code. The count is
// also taken after the last data code, so the end code goes out at the width the decoder
// expects there.
//
// Clear-code rule: when next reaches 4096 the table is full; we write a clear code (at 12
// bits), forget every learnt string and start again at 9 bits with next = 258.
// ---------------------------------------------------------------------------------------

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr uint32_t kMaxCodes = 4096;
constexpr uint32_t kMinWidth = 9;
constexpr uint32_t kMaxWidth = 12;

// Packs codes least significant bit first into 255-byte data sub-blocks.
struct BitWriter {
  std::vector<uint8_t>& out;
  uint64_t bits = 0;   // pending bits, the oldest in the low end
  uint32_t count = 0;  // number of pending bits
  std::array<uint8_t, 255> block{};
  size_t block_size = 0;

  void Byte(uint8_t value) {
    block[block_size++] = value;
    if (block_size == block.size()) FlushBlock();
  }
  void FlushBlock() {
    if (block_size == 0) return;
    out.push_back(static_cast<uint8_t>(block_size));
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(block_size));
    block_size = 0;
  }
  void Write(uint32_t code, uint32_t width) {
    bits |= uint64_t{code} << count;
    count += width;
    while (count >= 8) {
      Byte(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  // Pads the last partial byte with zero bits and writes the last block and the terminator.
  void Finish() {
    if (count > 0) Byte(static_cast<uint8_t>(bits & 0xFF));
    bits = 0;
    count = 0;
    FlushBlock();
    out.push_back(0x00);
  }
};

// The learnt strings: next_code[prefix * 256 + index] is the code of "prefix + index", 0 when
// unknown (0 is never a learnt code). Only the slots set since the last clear are wiped.
struct StringTable {
  std::vector<uint16_t> next_code = std::vector<uint16_t>(size_t{kMaxCodes} * 256, 0);
  std::array<uint32_t, kMaxCodes> slot_of{};  // the slot each learnt code was stored in

  void Reset(uint32_t next) {
    for (uint32_t code = kFirstFreeCode; code < next; ++code) next_code[slot_of[code]] = 0;
  }
};

void EncodeLzw(const std::vector<uint8_t>& indices, StringTable& table, std::vector<uint8_t>& out) {
  BitWriter writer{out};
  uint32_t width = kMinWidth;
  uint32_t next = kFirstFreeCode;
  writer.Write(kClearCode, width);

  // Counts one written data code and grows the width when the decoder will.
  auto count_code = [&]() {
    ++next;
    if (next > (1u << width) && width < kMaxWidth) ++width;
  };

  if (!indices.empty()) {
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const uint8_t index = indices[i];
      const uint32_t slot = prefix * 256u + index;
      const uint16_t known = table.next_code[slot];
      if (known != 0) {
        prefix = known;
        continue;
      }
      writer.Write(prefix, width);
      table.next_code[slot] = static_cast<uint16_t>(next);
      table.slot_of[next] = slot;
      count_code();
      if (next == kMaxCodes) {
        writer.Write(kClearCode, width);
        table.Reset(next);
        width = kMinWidth;
        next = kFirstFreeCode;
      }
      prefix = index;
    }
    writer.Write(prefix, width);
    count_code();
  }
  writer.Write(kEndCode, width);
  writer.Finish();
  table.Reset(std::min(next, kMaxCodes));
}

bool OutsideGifRange(int64_t value) { return value < 0 || value > kMaxGifCoordinate; }

}  // namespace

struct LzwScratch::Table : StringTable {};

LzwScratch::LzwScratch() : table(std::make_unique<Table>()) {}
LzwScratch::~LzwScratch() = default;
LzwScratch::LzwScratch(LzwScratch&&) noexcept = default;
LzwScratch& LzwScratch::operator=(LzwScratch&&) noexcept = default;

void AppendLzwImageData(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out,
                        LzwScratch& scratch) {
  EncodeLzw(indices, *scratch.table, out);
}

void AppendLzwImageData(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out) {
  LzwScratch scratch;
  AppendLzwImageData(indices, out, scratch);
}

Status CheckGifLayout(const Animation& animation, size_t frame_count) {
  if (frame_count == 0) return Status::Error("gif: must provide at least one image");
  if (OutsideGifRange(animation.x0) || OutsideGifRange(animation.y0) ||
      OutsideGifRange(animation.x1) || OutsideGifRange(animation.y1)) {
    return Status::Error("gif: image block is too large to encode");
  }
  return Status::Ok();
}

Status EncodeGif(const Animation& animation, std::vector<uint8_t>& out) {
  out.clear();
  if (Status status = CheckGifLayout(animation, animation.frames.size()); !status.ok()) {
    return status;
  }
  const uint64_t width = static_cast<uint64_t>(animation.x1 - animation.x0);
  const uint64_t height = static_cast<uint64_t>(animation.y1 - animation.y0);
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> image_data;
  image_data.reserve(animation.frames.size());
  LzwScratch scratch;
  for (const Frame& frame : animation.frames) {
    if (frame.width != width || frame.height != height ||
        frame.indices.size() != size_t{frame.width} * frame.height) {
      return Status::Error("gif: frame pixels do not match its size");
    }
    auto data = std::make_shared<std::vector<uint8_t>>();
    AppendLzwImageData(frame.indices, *data, scratch);
    image_data.push_back(std::move(data));
  }
  return EncodeGifImageData(animation, image_data, out);
}

Status EncodeGifImageData(
    const Animation& animation,
    const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& image_data,
    std::vector<uint8_t>& out) {
  out.clear();
  if (Status status = CheckGifLayout(animation, image_data.size()); !status.ok()) {
    return status;
  }
  const uint64_t width = static_cast<uint64_t>(animation.x1 - animation.x0);
  const uint64_t height = static_cast<uint64_t>(animation.y1 - animation.y0);

  const auto& palette = Plan9Palette();
  std::array<uint8_t, 768> colour_table{};
  for (size_t i = 0; i < 256; ++i) {
    colour_table[3 * i] = palette[i].r;
    colour_table[3 * i + 1] = palette[i].g;
    colour_table[3 * i + 2] = palette[i].b;
  }

  size_t total = 64;
  for (const auto& data : image_data) total += data->size() + 800;
  out.reserve(total);

  // Header and logical screen descriptor: no global colour table, background 0, aspect 0.
  const std::string_view signature = "GIF89a";
  out.insert(out.end(), signature.begin(), signature.end());
  Put16(out, width);
  Put16(out, height);
  out.insert(out.end(), {0x00, 0x00, 0x00});

  if (image_data.size() >= 2 && animation.loop_count >= 0) {
    const std::string_view application = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), application.begin(), application.end());
    out.insert(out.end(), {0x03, 0x01});
    Put16(out, static_cast<uint64_t>(animation.loop_count));
    out.push_back(0x00);
  }

  for (size_t f = 0; f < image_data.size(); ++f) {
    const uint64_t delay = f < animation.delays.size() ? animation.delays[f] : 0;
    const uint8_t disposal = f < animation.disposals.size() ? animation.disposals[f] : 0;

    // Graphic control extension: disposal in bits 2..4, no user input, no transparency.
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<uint8_t>((disposal & 0x07) << 2));
    Put16(out, delay);
    out.insert(out.end(), {0x00, 0x00});

    // Image descriptor at (0, 0) with a local table of 256 entries, not interlaced.
    out.push_back(0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    out.push_back(0x87);
    out.insert(out.end(), colour_table.begin(), colour_table.end());

    out.push_back(0x08);  // LZW minimum code size
    out.insert(out.end(), image_data[f]->begin(), image_data[f]->end());
  }
  out.push_back(0x3B);
  return Status::Ok();
}

}  // namespace tessellor::imaging
