// The PNG chunk reader and its CRC check.
#include "imaging/png_format.hpp"

#include <libdeflate.h>

namespace tessellor::imaging {

bool PngChunk::CrcRight() const { return libdeflate_crc32(0, type, data.size() + 4) == crc; }

void AppendPngChunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data) {
  const size_t at = out.size();
  out.resize(at + 12 + data.size());
  uint8_t* p = out.data() + at;
  PutBe32(p, static_cast<uint32_t>(data.size()));
  std::memcpy(p + 4, type, 4);
  if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
  PutBe32(p + 8 + data.size(), libdeflate_crc32(0, p + 4, data.size() + 4));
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
