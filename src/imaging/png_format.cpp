// The PNG chunk reader and its CRC check.
#include "imaging/png_format.hpp"

#include <libdeflate.h>

#include <array>
#include <cstring>

namespace tessellor::imaging {

bool PngChunk::CrcRight() const { return libdeflate_crc32(0, type, data.size() + 4) == crc; }

void AppendPngChunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data) {
  // Appended piece by piece: growing the vector first would zero what is then overwritten.
  std::array<uint8_t, 8> head{};
  PutBe32(head.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(head.data() + 4, type, 4);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), data.begin(), data.end());
  std::array<uint8_t, 4> crc{};
  PutBe32(crc.data(),
          libdeflate_crc32(0, out.data() + out.size() - data.size() - 4, data.size() + 4));
  out.insert(out.end(), crc.begin(), crc.end());
}

bool PngChunkReader::Next(PngChunk& chunk) {
  if (file_.size() - pos_ < 12) return false;
  const uint8_t* head = file_.data() + pos_;
  const uint32_t length = ReadBe32(head);
  if (length > kMaxPngChunkData || file_.size() - pos_ - 12 < length) return false;
  chunk.type = head + 4;
  chunk.data = {head + 8, length};
  chunk.crc = ReadBe32(head + 8 + length);
  pos_ += size_t{length} + 12;
  return true;
}

}  // namespace tessellor::imaging
