// The pieces of the PNG format the decoder and the writer share: the signature, big-endian
// integers, a reader of the chunk sequence with its length and CRC checks, the row filter
// types and the Paeth predictor.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace tessellor::imaging {

inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                         0x0D, 0x0A, 0x1A, 0x0A};
// Longest chunk data allowed by the format.
inline constexpr size_t kMaxPngChunkData = 0x7FFFFFFF;

// The failure of a PNG decoder or encoder that could not get its memory.
inline constexpr std::string_view kPngOutOfMemory = "png: out of memory";

inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk as laid out in the file: 4-byte length, 4-byte type, the data, then the CRC
// of type and data.
struct PngChunk {
  const uint8_t* type = nullptr;  // the 4 type bytes; the data follows them
  std::span<const uint8_t> data;
  uint32_t crc = 0;  // as stored in the file

  bool Is(const char (&name)[5]) const { return std::memcmp(type, name, 4) == 0; }
  // True when the stored CRC matches type and data. Computed on each call: callers that
  // only look for a chunk's place do not pay for it.
  bool CrcRight() const;
};

// Reads the chunks of a PNG file held in memory, one at a time, from just after the
// signature. The reader never reads outside `file`.
class PngChunkReader {
 public:
  // `file` is the whole file, signature included (not checked here).
  explicit PngChunkReader(std::span<const uint8_t> file)
      : file_(file), pos_(std::min(file.size(), kPngSignature.size())) {}

  // Fills `chunk` with the next chunk and moves past it. False, with the reader left where
  // it is, when no complete chunk follows: fewer than 12 bytes left, a length beyond the
  // format's 2^31-1, or a length that runs past the end of the file.
  bool Next(PngChunk& chunk);

 private:
  std::span<const uint8_t> file_;
  size_t pos_;
};

// Appends one chunk to `out`: length, type, data and the CRC of type and data.
void AppendPngChunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data);

// Row filter types: the byte that leads every scanline.
inline constexpr uint8_t kFilterNone = 0;
inline constexpr uint8_t kFilterSub = 1;
inline constexpr uint8_t kFilterUp = 2;
inline constexpr uint8_t kFilterAvg = 3;
inline constexpr uint8_t kFilterPaeth = 4;

// The Paeth predictor of the left (a), upper (b) and upper-left (c) bytes, without
// branches: the choice between the three neighbours is unpredictable on real images, and
// the writer's filter search needs it to vectorise.
inline uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  const int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

}  // namespace tessellor::imaging
