// Layer decoding. PNG goes through a fast whole-stream path for the common kinds
// (8-bit, not interlaced) and through libspng for everything else; GIF goes through
// giflib, first image only. Every path checks sizes against the layer limits before it
// allocates, and every failure comes back as a text.
#include "imaging/decode.hpp"

#include <gif_lib.h>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "constants.hpp"

namespace tessellor::imaging {
namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Largest ancillary chunk, and largest total of them, that libspng may hold in memory
// for one file (the image data is not counted).
constexpr size_t kPngChunkLimit = size_t{64} << 20;

constexpr const char* kTruncated = "png: file truncated or damaged before the end of IEND";

// Refuses a picture size beyond the layer limit. Each side is below 2^32, so the 64-bit
// product cannot overflow.
std::string CheckLayerSize(const char* prefix, uint64_t width, uint64_t height) {
  if (width * height > MAX_LAYER_PIXELS) {
    return std::string(prefix) + "image too large: " + std::to_string(width) + "x" +
           std::to_string(height);
  }
  return {};
}

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match coded in
// two bits), so image data can never fill more than this many bytes per compressed byte.
constexpr uint64_t kMaxDeflateRatio = 1032;
// An LZW code stands for at most as many pixels as its table holds codes, and is read
// with about log2 of that many bits: 4096 pixels at most per 12-bit code, and so fewer
// than 4096 pixels per byte of image data, whatever the table size.
constexpr uint64_t kMaxLzwPixelsPerByte = 4096;

constexpr const char* kPngDataTooShort = "png: image data too short for the image size";
constexpr const char* kGifDataTooShort = "gif: image data too short for the image size";

// Resizes without letting an allocation failure escape as an exception.
template <typename T>
bool TryResize(std::vector<T>& buffer, size_t count) {
  try {
    buffer.clear();
    buffer.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Starts a new picture in `picture`. Its buffers keep their memory: a caller decoding
// one file after another into the same picture saves a fresh allocation every time.
void StartPicture(Picture& picture, SourceFormat format, uint32_t width, uint32_t height) {
  picture.format = format;
  picture.x0 = picture.y0 = 0;
  picture.width = width;
  picture.height = height;
  picture.wide = picture.opaque = false;
  picture.rgba8.clear();
  picture.rgba16.clear();
  picture.rows.clear();
}

__attribute__((noinline)) void SetOpaque8(Picture& picture) {
  // AND of whole pixels, so the loop vectorises; the alpha byte is the high byte.
  const uint8_t* p = picture.rgba8.data();
  const size_t n = picture.rgba8.size() / 4;
  uint32_t all = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    uint32_t word;
    std::memcpy(&word, p + 4 * i, 4);
    all &= word;
  }
  picture.opaque = (all >> 24) == 255;
}

void SetOpaque16(Picture& picture) {
  const uint16_t* p = picture.rgba16.data();
  const size_t n = picture.rgba16.size();
  uint16_t all = 65535;
  for (size_t i = 3; i < n; i += 4) all &= p[i];
  picture.opaque = all == 65535;
}

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// True when the chunks run complete, each with its CRC right, up to and including IEND.
// libspng stops once it has IEND's type and does not read IEND's CRC, so a file cut
// inside it would otherwise pass.
bool ChunksIntact(std::span<const uint8_t> bytes) {
  size_t pos = 8;
  while (bytes.size() - pos >= 12) {
    const uint8_t* head = bytes.data() + pos;
    const uint32_t length = ReadBe32(head);
    if (length > 0x7FFFFFFFu || bytes.size() - pos - 12 < length) return false;
    if (libdeflate_crc32(0, head + 4, size_t{length} + 4) != ReadBe32(head + 8 + length)) {
      return false;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    pos += size_t{length} + 12;
  }
  return false;
}

// Total length of the IDAT chunks that lie wholly inside the file, CRCs unchecked.
uint64_t IdatBytes(std::span<const uint8_t> bytes) {
  uint64_t total = 0;
  size_t pos = 8;
  while (bytes.size() - pos >= 12) {
    const uint8_t* head = bytes.data() + pos;
    const uint32_t length = ReadBe32(head);
    if (bytes.size() - pos - 12 < length) break;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) total += length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    pos += size_t{length} + 12;
  }
  return total;
}

// True when `idat_bytes` of compressed data cannot hold the samples the header declares,
// whatever the filtering or interlacing. Such a file is damaged; refusing it before the
// pixel buffers are allocated keeps a few bytes from claiming gigabytes.
bool PngDataTooShort(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                     uint64_t idat_bytes) {
  const uint64_t sample_bytes = uint64_t{width} * height * channels * depth / 8;
  return sample_bytes / kMaxDeflateRatio > idat_bytes + 16;
}

uint32_t PngChannels(uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

std::string SpngError(int code) { return std::string("png: ") + spng_strerror(code); }

struct SpngCtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

// A decoder context over `bytes` that refuses bad CRCs in every chunk and caps the memory
// held for ancillary chunks. Oversized headers are refused by CheckLayerSize on the area:
// libspng's own limits are per side, and any side within PNG's range may be valid.
std::string OpenSpng(std::span<const uint8_t> bytes, SpngCtx& ctx) {
  ctx.reset(spng_ctx_new(0));
  if (!ctx) return "png: out of memory";
  int ret = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // The chunk size limit applies to chunks held in memory, not to the image data.
  if (ret == 0) ret = spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkLimit);
  if (ret == 0) ret = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  return ret == 0 ? std::string() : SpngError(ret);
}

// Palette colours with their tRNS alpha (255 where the file gives none).
struct PaletteRgba {
  uint32_t count = 0;
  std::array<std::array<uint8_t, 4>, 256> entries{};
};

std::string ReadSpngPalette(spng_ctx* ctx, PaletteRgba& palette) {
  spng_plte plte{};
  int ret = spng_get_plte(ctx, &plte);
  if (ret != 0) return SpngError(ret);
  palette.count = std::min<uint32_t>(plte.n_entries, 256);
  for (uint32_t i = 0; i < palette.count; ++i) {
    palette.entries[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255};
  }
  spng_trns trns{};
  ret = spng_get_trns(ctx, &trns);
  if (ret == 0) {
    const uint32_t n = std::min(trns.n_type3_entries, palette.count);
    for (uint32_t i = 0; i < n; ++i) palette.entries[i][3] = trns.type3_alpha[i];
  } else if (ret != SPNG_ECHUNKAVAIL) {
    return SpngError(ret);
  }
  return {};
}

// Expands palette indices (rows packed at `depth` bits, `stride` bytes a row) to RGBA8.
// An index beyond the palette is refused rather than drawn as black.
std::string ExpandPalette(const uint8_t* indices, size_t stride, uint32_t depth,
                          const PaletteRgba& palette, Picture& picture) {
  const uint32_t width = picture.width;
  const uint32_t per_byte = 8 / depth;
  const uint32_t mask = (1u << depth) - 1;
  uint8_t* out = picture.rgba8.data();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = indices + size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t index;
      if (depth == 8) {
        index = row[x];
      } else {
        const uint32_t shift = 8 - depth * (x % per_byte + 1);
        index = (row[x / per_byte] >> shift) & mask;
      }
      if (index >= palette.count) return "png: palette index out of range";
      std::memcpy(out, palette.entries[index].data(), 4);
      out += 4;
    }
  }
  return {};
}

std::string DecodeWithSpng(std::span<const uint8_t> bytes, Picture& picture) {
  SpngCtx ctx;
  std::string error = OpenSpng(bytes, ctx);
  if (!error.empty()) return error;
  spng_ihdr ihdr{};
  int ret = spng_get_ihdr(ctx.get(), &ihdr);
  if (ret != 0) return SpngError(ret);
  error = CheckLayerSize("png: ", ihdr.width, ihdr.height);
  if (!error.empty()) return error;
  if (PngDataTooShort(ihdr.width, ihdr.height, PngChannels(ihdr.color_type), ihdr.bit_depth,
                      IdatBytes(bytes))) {
    return kPngDataTooShort;
  }

  StartPicture(picture, SourceFormat::kPng, ihdr.width, ihdr.height);
  const size_t pixels = size_t{ihdr.width} * ihdr.height;

  if (ihdr.bit_depth == 16) {
    picture.wide = true;
    if (!TryResize(picture.rgba16, pixels * 4)) return "png: out of memory";
    ret = spng_decode_image(ctx.get(), picture.rgba16.data(), pixels * 8, SPNG_FMT_RGBA16,
                            SPNG_DECODE_TRNS);
  } else if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Decode the raw indices so an index beyond the palette can be refused.
    size_t raw_size = 0;
    ret = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &raw_size);
    if (ret != 0) return SpngError(ret);
    std::vector<uint8_t> raw;
    if (!TryResize(raw, raw_size) || !TryResize(picture.rgba8, pixels * 4)) {
      return "png: out of memory";
    }
    ret = spng_decode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, 0);
    if (ret == 0) ret = spng_decode_chunks(ctx.get());
    if (ret != 0) return SpngError(ret);
    if (!ChunksIntact(bytes)) return kTruncated;
    PaletteRgba palette;
    error = ReadSpngPalette(ctx.get(), palette);
    if (!error.empty()) return error;
    const size_t stride = ihdr.height == 0 ? 0 : raw_size / ihdr.height;
    error = ExpandPalette(raw.data(), stride, ihdr.bit_depth, palette, picture);
    if (!error.empty()) return error;
    SetOpaque8(picture);
    return {};
  } else {
    if (!TryResize(picture.rgba8, pixels * 4)) return "png: out of memory";
    ret = spng_decode_image(ctx.get(), picture.rgba8.data(), pixels * 4, SPNG_FMT_RGBA8,
                            SPNG_DECODE_TRNS);
  }
  // The image data is decoded; read on to IEND so damage after it is found too.
  if (ret == 0) ret = spng_decode_chunks(ctx.get());
  if (ret != 0) return SpngError(ret);
  if (!ChunksIntact(bytes)) return kTruncated;
  if (picture.wide) {
    SetOpaque16(picture);
  } else {
    SetOpaque8(picture);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Fast PNG path: 8-bit grey, grey+alpha, RGB, RGBA and palette, not interlaced. The
// chunks are walked here with every CRC checked, the IDAT data is inflated in one call
// into the exact-size buffer and the rows are unfiltered in place. Everything before the
// first IDAT (header, palette, transparency, ancillary chunks) is still read and checked
// by libspng, so a file the fast path accepts is one libspng accepts too. Anything the
// fast path does not handle, or any doubt, falls back to the libspng path, which then
// gives the answer (and the refusal text) for damaged files.

struct ChunkWalk {
  std::vector<std::span<const uint8_t>> idat;
  size_t idat_bytes = 0;
};

// Walks every chunk to IEND. Succeeds only for a file with all CRCs right, one run of
// IDAT chunks followed directly by an empty IEND.
bool WalkChunks(std::span<const uint8_t> bytes, ChunkWalk& walk) {
  size_t pos = kPngSignature.size();
  bool seen_idat = false;
  bool idat_done = false;
  while (true) {
    if (bytes.size() - pos < 12) return false;
    const uint8_t* head = bytes.data() + pos;
    const uint32_t length = ReadBe32(head);
    if (length > 0x7FFFFFFFu || bytes.size() - pos - 12 < length) return false;
    const uint8_t* type = head + 4;
    const uint32_t crc = libdeflate_crc32(0, type, size_t{length} + 4);
    if (crc != ReadBe32(type + 4 + length)) return false;
    const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
    const bool is_iend = std::memcmp(type, "IEND", 4) == 0;
    if (is_idat) {
      if (idat_done) return false;
      seen_idat = true;
      walk.idat.emplace_back(type + 4, length);
      walk.idat_bytes += length;
    } else if (seen_idat) {
      idat_done = true;
      // After the image data only an empty IEND is taken; anything else goes to libspng.
      return is_iend && length == 0;
    } else if (is_iend) {
      return false;
    }
    pos += size_t{length} + 12;
  }
}

// The PNG predictor of the Paeth filter, without branches (the choice between the three
// neighbours is unpredictable on real images).
inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  const int bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// Byte-wise sum and byte-wise floor((a + b) / 2) of four bytes held in one word.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
inline uint32_t AverageBytes(uint32_t a, uint32_t b) {
  return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// Reverses the row filters in place. `prior` is the previous unfiltered row (zeros above
// the first); it never overlaps `row`. Sub and Average carry a dependency from pixel to
// pixel; with 4-byte pixels they run a whole pixel per step.
// Kept out of line so the compiler keeps the no-overlap promise and vectorises Up.
template <uint32_t kBpp>
__attribute__((noinline)) bool UnfilterRow(uint8_t filter, uint8_t* __restrict row,
                                           const uint8_t* __restrict prior, size_t row_bytes) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      if constexpr (kBpp == 4) {
        uint32_t left = 0;
        for (size_t i = 0; i < row_bytes; i += 4) {
          uint32_t x;
          std::memcpy(&x, row + i, 4);
          left = AddBytes(x, left);
          std::memcpy(row + i, &left, 4);
        }
      } else {
        for (size_t i = kBpp; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
      }
      return true;
    case 2:
      for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      if constexpr (kBpp == 4) {
        uint32_t left = 0;
        for (size_t i = 0; i < row_bytes; i += 4) {
          uint32_t x, up;
          std::memcpy(&x, row + i, 4);
          std::memcpy(&up, prior + i, 4);
          left = AddBytes(x, AverageBytes(left, up));
          std::memcpy(row + i, &left, 4);
        }
      } else {
        for (size_t i = 0; i < kBpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        for (size_t i = kBpp; i < row_bytes; ++i) {
          row[i] = static_cast<uint8_t>(row[i] + ((row[i - kBpp] + prior[i]) >> 1));
        }
      }
      return true;
    case 4:
      for (size_t i = 0; i < kBpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = kBpp; i < row_bytes; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - kBpp], prior[i], prior[i - kBpp]));
      }
      return true;
    default:
      return false;
  }
}

template <uint32_t kBpp>
bool UnfilterAll(uint8_t* data, uint32_t height, size_t row_bytes, const uint8_t* zeros) {
  const uint8_t* prior = zeros;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = data + size_t{y} * (row_bytes + 1);
    if (!UnfilterRow<kBpp>(line[0], line + 1, prior, row_bytes)) return false;
    prior = line + 1;
  }
  return true;
}

bool Unfilter(uint32_t bpp, uint8_t* data, uint32_t height, size_t row_bytes) {
  std::vector<uint8_t> zeros(row_bytes, 0);
  switch (bpp) {
    case 1:
      return UnfilterAll<1>(data, height, row_bytes, zeros.data());
    case 2:
      return UnfilterAll<2>(data, height, row_bytes, zeros.data());
    case 3:
      return UnfilterAll<3>(data, height, row_bytes, zeros.data());
    default:
      return UnfilterAll<4>(data, height, row_bytes, zeros.data());
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The fast path. Returns nullopt when the file is not one it takes (the caller then uses
// libspng); otherwise the empty text, with `picture` filled.
std::optional<std::string> DecodePngFast(std::span<const uint8_t> bytes, Picture& picture) {
  SpngCtx ctx;
  if (!OpenSpng(bytes, ctx).empty()) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return std::nullopt;
  if (!CheckLayerSize("", ihdr.width, ihdr.height).empty()) return std::nullopt;
  // libspng reads and checks every chunk before the image data.
  if (spng_decode_chunks(ctx.get()) != 0) return std::nullopt;

  uint32_t channels;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      channels = 1;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      channels = 2;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      channels = 3;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      channels = 4;
      break;
    default:
      return std::nullopt;
  }

  PaletteRgba palette;
  spng_trns trns{};
  bool has_trns = false;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (!ReadSpngPalette(ctx.get(), palette).empty()) return std::nullopt;
  } else {
    const int ret = spng_get_trns(ctx.get(), &trns);
    if (ret == 0) {
      has_trns = true;
    } else if (ret != SPNG_ECHUNKAVAIL) {
      return std::nullopt;
    }
  }

  ChunkWalk walk;
  if (!WalkChunks(bytes, walk) || walk.idat.empty()) return std::nullopt;
  if (PngDataTooShort(ihdr.width, ihdr.height, channels, 8, walk.idat_bytes)) return std::nullopt;

  const size_t row_bytes = size_t{ihdr.width} * channels;
  const size_t raw_size = (row_bytes + 1) * ihdr.height;
  // Scratch buffers kept per thread: megabytes each, and fresh ones would cost their page
  // faults again on every decode.
  thread_local std::vector<uint8_t> joined;
  thread_local std::vector<uint8_t> raw;
  std::span<const uint8_t> stream;
  if (walk.idat.size() == 1) {
    stream = walk.idat.front();
  } else {
    if (!TryResize(joined, walk.idat_bytes)) return std::nullopt;
    size_t at = 0;
    for (const auto& part : walk.idat) {
      if (!part.empty()) std::memcpy(joined.data() + at, part.data(), part.size());
      at += part.size();
    }
    stream = joined;
  }
  if (!TryResize(raw, raw_size)) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  size_t consumed = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater.get(), stream.data(), stream.size(), raw.data(), raw.size(), &consumed, nullptr);
  if (result != LIBDEFLATE_SUCCESS || consumed != stream.size()) return std::nullopt;
  if (!Unfilter(channels, raw.data(), ihdr.height, row_bytes)) return std::nullopt;

  StartPicture(picture, SourceFormat::kPng, ihdr.width, ihdr.height);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Rows of indices sit one filter byte apart.
    if (!TryResize(picture.rgba8, size_t{ihdr.width} * ihdr.height * 4)) return std::nullopt;
    std::string error = ExpandPalette(raw.data() + 1, row_bytes + 1, 8, palette, picture);
    if (!error.empty()) return std::nullopt;
    SetOpaque8(picture);
    return std::string();
  }
  if (!TryResize(picture.rgba8, size_t{ihdr.width} * ihdr.height * 4)) return std::nullopt;
  uint8_t* out = picture.rgba8.data();
  const uint32_t width = ihdr.width;
  for (uint32_t y = 0; y < ihdr.height; ++y) {
    const uint8_t* in = raw.data() + size_t{y} * (row_bytes + 1) + 1;
    uint8_t* dst = out + size_t{y} * width * 4;
    switch (channels) {
      case 4:
        std::memcpy(dst, in, row_bytes);
        break;
      case 3:
        for (uint32_t x = 0; x < width; ++x) {
          dst[4 * x] = in[3 * x];
          dst[4 * x + 1] = in[3 * x + 1];
          dst[4 * x + 2] = in[3 * x + 2];
          dst[4 * x + 3] = 255;
        }
        if (has_trns) {
          // The key's samples are 16-bit fields; libspng matches 8-bit RGB pixels on their
          // low bytes alone (a key sample above 255 still matches), and so do we.
          const auto red = static_cast<uint8_t>(trns.red);
          const auto green = static_cast<uint8_t>(trns.green);
          const auto blue = static_cast<uint8_t>(trns.blue);
          for (uint32_t x = 0; x < width; ++x) {
            if (in[3 * x] == red && in[3 * x + 1] == green && in[3 * x + 2] == blue) {
              dst[4 * x + 3] = 0;
            }
          }
        }
        break;
      case 2:
        for (uint32_t x = 0; x < width; ++x) {
          dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = in[2 * x];
          dst[4 * x + 3] = in[2 * x + 1];
        }
        break;
      default:
        for (uint32_t x = 0; x < width; ++x) {
          dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = in[x];
          // The whole 16-bit key, as libspng compares it: one above 255 matches nothing.
          dst[4 * x + 3] = has_trns && in[x] == trns.gray ? 0 : 255;
        }
        break;
    }
  }
  SetOpaque8(picture);
  return std::string();
}

// ---------------------------------------------------------------------------------------
// GIF through giflib, read from memory.

struct GifSource {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), source->bytes.size() - source->pos);
  if (n > 0) std::memcpy(out, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("gif: ") + (text != nullptr ? text : "decoding failed");
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

std::string ReadGifFirstImage(GifFileType* gif, int transparent, Picture& picture) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GifError(gif->Error);
  const GifImageDesc& desc = gif->Image;
  if (desc.Width < 0 || desc.Height < 0) return "gif: invalid image size";
  std::string error = CheckLayerSize("gif: ", static_cast<uint64_t>(desc.Width),
                                     static_cast<uint64_t>(desc.Height));
  if (!error.empty()) return error;
  // Everything after the descriptor is all the image data there can be.
  const auto* source = static_cast<const GifSource*>(gif->UserData);
  const uint64_t data_bytes = source->bytes.size() - std::min(source->pos, source->bytes.size());
  if (uint64_t{static_cast<uint32_t>(desc.Width)} * static_cast<uint32_t>(desc.Height) >
      (data_bytes + 16) * kMaxLzwPixelsPerByte) {
    return kGifDataTooShort;
  }
  const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) return "gif: no color table";
  const int color_count = std::clamp(colors->ColorCount, 0, 256);

  StartPicture(picture, SourceFormat::kGif, static_cast<uint32_t>(desc.Width),
               static_cast<uint32_t>(desc.Height));
  picture.x0 = desc.Left;
  picture.y0 = desc.Top;
  const uint32_t width = picture.width;
  const uint32_t height = picture.height;
  std::vector<uint8_t> line;
  if (!TryResize(picture.rgba8, size_t{width} * height * 4) || !TryResize(line, width)) {
    return "gif: out of memory";
  }
  if (width == 0 || height == 0) {
    picture.opaque = true;
    return {};
  }

  // Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4,
  // every 4th from 2, every 2nd from 1.
  static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t start = desc.Interlace ? kStart[pass] : 0;
    const uint32_t step = desc.Interlace ? kStep[pass] : 1;
    for (uint32_t y = start; y < height; y += step) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
        return GifError(gif->Error);
      }
      uint8_t* out = picture.rgba8.data() + size_t{y} * width * 4;
      for (uint32_t x = 0; x < width; ++x, out += 4) {
        const int index = line[x];
        if (index == transparent) {
          out[0] = out[1] = out[2] = out[3] = 0;
        } else if (index < color_count) {
          out[0] = colors->Colors[index].Red;
          out[1] = colors->Colors[index].Green;
          out[2] = colors->Colors[index].Blue;
          out[3] = 255;
        } else {
          return "gif: pixel index out of range of the color table";
        }
      }
    }
  }
  SetOpaque8(picture);
  return {};
}

std::string DecodeGif(std::span<const uint8_t> bytes, Picture& picture) {
  GifSource source{bytes, 0};
  int error_code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGifBytes, &error_code));
  if (!gif) return GifError(error_code);
  // The transparent index of the graphic control extension seen last before the image.
  int transparent = NO_TRANSPARENT_COLOR;
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return GifError(gif->Error);
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        return ReadGifFirstImage(gif.get(), transparent, picture);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifError(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_ERROR) {
            return "gif: invalid graphic control extension";
          }
          transparent = gcb.TransparentColor;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifError(gif->Error);
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return "gif: no image in file";
      default:
        return "gif: unexpected block";
    }
  }
}

}  // namespace

ImageFormat DetectFormat(std::span<const uint8_t> bytes) {
  if (bytes.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return ImageFormat::kPng;
  }
  if (bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0 && bytes[5] == 'a') {
    return ImageFormat::kGif;
  }
  return ImageFormat::kUnknown;
}

std::string DecodePng(std::span<const uint8_t> bytes, Picture& picture) {
  if (DetectFormat(bytes) != ImageFormat::kPng) return std::string(NOT_A_PNG_ERROR);
  if (std::optional<std::string> fast = DecodePngFast(bytes, picture)) return *fast;
  return DecodeWithSpng(bytes, picture);
}

std::string DecodePngWithLibspng(std::span<const uint8_t> bytes, Picture& picture) {
  if (DetectFormat(bytes) != ImageFormat::kPng) return std::string(NOT_A_PNG_ERROR);
  return DecodeWithSpng(bytes, picture);
}

std::string DecodeImage(std::span<const uint8_t> bytes, Picture& picture) {
  switch (DetectFormat(bytes)) {
    case ImageFormat::kPng:
      return DecodePng(bytes, picture);
    case ImageFormat::kGif:
      return DecodeGif(bytes, picture);
    default:
      return "image: unknown format";
  }
}

}  // namespace tessellor::imaging
