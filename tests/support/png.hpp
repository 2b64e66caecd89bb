// Independent PNG handling for tests: libspng and zlib read back what the program wrote, a
// hand walk lists the chunks as they stand in the file, and libspng encodes fixtures.
// Nothing here uses the program's own PNG code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessellor::test_support {

inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1A, '\n'};

uint32_t BigEndian32(const uint8_t* bytes);
void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value);

// A PNG as libspng encodes it: `data` holds the rows in the PNG's own layout for the
// colour type and depth (no filter bytes; 16-bit samples in host byte order, as libspng's
// encoder takes them), like SPNG_FMT_PNG.
struct PngSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t colour_type = 6;  // 0 grey, 2 RGB, 3 indexed, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  std::vector<uint8_t> data;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE, for colour type 3
  std::vector<uint8_t> trns;                    // raw tRNS payload, when not empty
  int compression_level = -1;                   // SPNG_IMG_COMPRESSION_LEVEL; -1: libspng's
  int filter_choice = -1;                       // SPNG_FILTER_CHOICE; -1: libspng's
};

// The PNG file for `spec`, encoded by libspng. Throws std::runtime_error when libspng
// refuses the spec, so a broken fixture fails its test instead of testing nothing.
std::vector<uint8_t> EncodePngFixture(const PngSpec& spec);

// A solid-colour RGBA8 picture, for quick layer files.
std::vector<uint8_t> SolidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a);

struct PngChunk {
  std::string type;  // four letters, e.g. "IHDR"
  std::vector<uint8_t> data;
  size_t offset = 0;    // where its length field starts in the file
  bool crc_ok = false;  // the stored CRC matches zlib's CRC of type and data
};

// Every whole chunk after the signature, in file order. The walk stops at the first chunk
// that does not fit in the file; `error` (when given) then says why, else it is cleared.
std::vector<PngChunk> WalkPngChunks(std::span<const uint8_t> png, std::string* error = nullptr);
// Appends a chunk (length, type, data, CRC) to `png`.
void AppendPngChunk(std::vector<uint8_t>& png, std::string_view type,
                    std::span<const uint8_t> data);
// Rewrites the CRC of the chunk whose length field is at `offset`.
void FixPngChunkCrc(std::vector<uint8_t>& png, size_t offset);
// A copy with the CRC of every whole chunk made right.
std::vector<uint8_t> WithPngChunkCrcsRepaired(std::span<const uint8_t> png);

struct PngImage {
  std::string error;  // empty when the file decoded; otherwise libspng's message or ours
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  uint8_t interlace = 0;
  std::vector<uint8_t> rgba;     // width * height * 4, decoded to RGBA8 with tRNS applied
  std::vector<PngChunk> chunks;  // every chunk in file order, IHDR to IEND
  std::vector<uint8_t> zlib;     // the IDAT payloads joined: the zlib stream
};

// Decodes with libspng (CRCs checked up to IEND) and walks the chunk list itself.
PngImage ReadPngBytes(std::span<const uint8_t> bytes);
PngImage ReadPng(const std::string& path);

}  // namespace tessellor::test_support
