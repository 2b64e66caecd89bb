// The PNG chunk reader and its CRC check.
#include "imaging/png_format.hpp"

#include <libdeflate.h>

namespace tessellor::imaging {

bool PngChunk::CrcRight() const { return libdeflate_crc32(0, type, data.size() + 4) == crc; }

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
