// The PNG layer decoders. libspng decodes every kind of PNG; the fast path takes the
// common kinds (8-bit grey, grey+alpha, RGB, RGBA and palette, not interlaced) in three
// steps: the header, read and checked by libspng with every chunk before the image data;
// the image data, its chunks walked here with every CRC checked and inflated in one call
// into the exact-size buffer; the rows, unfiltered in place and expanded to RGBA8. So a
// file the fast path accepts is one libspng accepts too. Anything the fast path does not
// handle, or any doubt, falls back to libspng, which then gives the answer (and the
// refusal text) for damaged files. Every path checks sizes against the layer limits
// before it allocates.
#include "imaging/png_decoder.hpp"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoded_picture.hpp"
#include "imaging/limits.hpp"
#include "imaging/png_format.hpp"

namespace tessellor::imaging {
namespace {

// Largest ancillary chunk, and largest total of them, that libspng may hold in memory
// for one file (the image data is not counted).
constexpr size_t kPngChunkLimit = size_t{64} << 20;

constexpr const char* kTruncated = "png: file truncated or damaged before the end of IEND";

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match coded in
// two bits), so image data can never fill more than this many bytes per compressed byte.
constexpr uint64_t kMaxDeflateRatio = 1032;

constexpr const char* kPngDataTooShort = "png: image data too short for the image size";

// ---------------------------------------------------------------------------------------
// Checks and libspng helpers shared by both paths.

// True when the chunks run complete, each with its CRC right, up to and including IEND.
// libspng stops once it has IEND's type and does not read IEND's CRC, so a file cut
// inside it would otherwise pass.
bool ChunksIntact(std::span<const uint8_t> bytes) {
  PngChunkReader reader(bytes);
  PngChunk chunk;
  while (reader.Next(chunk)) {
    if (!chunk.CrcRight()) return false;
    if (chunk.Is("IEND")) return true;
  }
  return false;
}

// Total length of the IDAT chunks that lie wholly inside the file, CRCs unchecked.
uint64_t IdatBytes(std::span<const uint8_t> bytes) {
  uint64_t total = 0;
  PngChunkReader reader(bytes);
  PngChunk chunk;
  while (reader.Next(chunk)) {
    if (chunk.Is("IDAT")) total += chunk.data.size();
    if (chunk.Is("IEND")) break;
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

Status SpngError(int code) { return Status::Error(std::string("png: ") + spng_strerror(code)); }

struct SpngCtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

// A decoder context over `bytes` that refuses bad CRCs in every chunk and caps the memory
// held for ancillary chunks. Oversized headers are refused by CheckLayerSize on the area:
// libspng's own limits are per side, and any side within PNG's range may be valid.
Status OpenSpng(std::span<const uint8_t> bytes, SpngCtx& ctx) {
  ctx.reset(spng_ctx_new(0));
  if (!ctx) return Status::Error("png: out of memory");
  int ret = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // The chunk size limit applies to chunks held in memory, not to the image data.
  if (ret == 0) ret = spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkLimit);
  if (ret == 0) ret = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  return ret == 0 ? Status::Ok() : SpngError(ret);
}

// Palette colours with their tRNS alpha (255 where the file gives none).
struct PaletteRgba {
  uint32_t count = 0;
  std::array<std::array<uint8_t, 4>, 256> entries{};
};

Status ReadSpngPalette(spng_ctx* ctx, PaletteRgba& palette) {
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
  return Status::Ok();
}

// Expands palette indices (rows packed at `depth` bits, `stride` bytes a row) to RGBA8.
// An index beyond the palette is refused rather than drawn as black.
Status ExpandPalette(const uint8_t* indices, size_t stride, uint32_t depth,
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
      if (index >= palette.count) return Status::Error("png: palette index out of range");
      std::memcpy(out, palette.entries[index].data(), 4);
      out += 4;
    }
  }
  return Status::Ok();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// libspng, for every kind of PNG.

Status DecodePngWithSpng(std::span<const uint8_t> bytes, Picture& picture) {
  SpngCtx ctx;
  Status status = OpenSpng(bytes, ctx);
  if (!status.ok()) return status;
  spng_ihdr ihdr{};
  int ret = spng_get_ihdr(ctx.get(), &ihdr);
  if (ret != 0) return SpngError(ret);
  status = CheckLayerSize("png: ", ihdr.width, ihdr.height);
  if (!status.ok()) return status;
  if (PngDataTooShort(ihdr.width, ihdr.height, PngChannels(ihdr.color_type), ihdr.bit_depth,
                      IdatBytes(bytes))) {
    return Status::Error(kPngDataTooShort);
  }

  StartPicture(picture, SourceFormat::kPng, ihdr.width, ihdr.height);
  const size_t pixels = size_t{ihdr.width} * ihdr.height;

  if (ihdr.bit_depth == 16) {
    picture.wide = true;
    if (!TryResize(picture.rgba16, pixels * 4)) return Status::Error("png: out of memory");
    ret = spng_decode_image(ctx.get(), picture.rgba16.data(), pixels * 8, SPNG_FMT_RGBA16,
                            SPNG_DECODE_TRNS);
  } else if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Decode the raw indices so an index beyond the palette can be refused.
    size_t raw_size = 0;
    ret = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &raw_size);
    if (ret != 0) return SpngError(ret);
    std::vector<uint8_t> raw;
    if (!TryResize(raw, raw_size) || !TryResize(picture.rgba8, pixels * 4)) {
      return Status::Error("png: out of memory");
    }
    ret = spng_decode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, 0);
    if (ret == 0) ret = spng_decode_chunks(ctx.get());
    if (ret != 0) return SpngError(ret);
    if (!ChunksIntact(bytes)) return Status::Error(kTruncated);
    PaletteRgba palette;
    status = ReadSpngPalette(ctx.get(), palette);
    if (!status.ok()) return status;
    const size_t stride = ihdr.height == 0 ? 0 : raw_size / ihdr.height;
    status = ExpandPalette(raw.data(), stride, ihdr.bit_depth, palette, picture);
    if (!status.ok()) return status;
    SetOpaque8(picture);
    return Status::Ok();
  } else {
    if (!TryResize(picture.rgba8, pixels * 4)) return Status::Error("png: out of memory");
    ret = spng_decode_image(ctx.get(), picture.rgba8.data(), pixels * 4, SPNG_FMT_RGBA8,
                            SPNG_DECODE_TRNS);
  }
  // The image data is decoded; read on to IEND so damage after it is found too.
  if (ret == 0) ret = spng_decode_chunks(ctx.get());
  if (ret != 0) return SpngError(ret);
  if (!ChunksIntact(bytes)) return Status::Error(kTruncated);
  if (picture.wide) {
    SetOpaque16(picture);
  } else {
    SetOpaque8(picture);
  }
  return Status::Ok();
}

namespace {

// ---------------------------------------------------------------------------------------
// The fast path.

// Step 1, the header: what the fast path needs from the chunks before the image data.
struct FastHeader {
  spng_ihdr ihdr{};
  uint32_t channels = 0;
  size_t row_bytes = 0;  // one row's samples, without its filter byte
  PaletteRgba palette;   // colour type 3
  spng_trns trns{};      // the other colour types, when has_trns
  bool has_trns = false;
};

// Reads the header through libspng, which reads and checks every chunk before the image
// data. False for a file the fast path does not take.
bool ReadFastHeader(std::span<const uint8_t> bytes, FastHeader& header) {
  SpngCtx ctx;
  if (!OpenSpng(bytes, ctx).ok()) return false;
  spng_ihdr& ihdr = header.ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return false;
  if (!CheckLayerSize("", ihdr.width, ihdr.height).ok()) return false;
  if (spng_decode_chunks(ctx.get()) != 0) return false;

  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      header.channels = 1;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      header.channels = 2;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      header.channels = 3;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      header.channels = 4;
      break;
    default:
      return false;
  }
  header.row_bytes = size_t{ihdr.width} * header.channels;

  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    return ReadSpngPalette(ctx.get(), header.palette).ok();
  }
  const int ret = spng_get_trns(ctx.get(), &header.trns);
  if (ret == 0) {
    header.has_trns = true;
  } else if (ret != SPNG_ECHUNKAVAIL) {
    return false;
  }
  return true;
}

// Step 2, the image data.
struct ChunkWalk {
  std::vector<std::span<const uint8_t>> idat;
  size_t idat_bytes = 0;
};

// Walks every chunk to IEND. Succeeds only for a file with all CRCs right, one run of
// IDAT chunks followed directly by an empty IEND.
bool WalkChunks(std::span<const uint8_t> bytes, ChunkWalk& walk) {
  PngChunkReader reader(bytes);
  PngChunk chunk;
  bool seen_idat = false;
  while (reader.Next(chunk)) {
    if (!chunk.CrcRight()) return false;
    const bool is_iend = chunk.Is("IEND");
    if (chunk.Is("IDAT")) {
      seen_idat = true;
      walk.idat.push_back(chunk.data);
      walk.idat_bytes += chunk.data.size();
    } else if (seen_idat) {
      // After the image data only an empty IEND is taken; anything else goes to libspng.
      return is_iend && chunk.data.empty();
    } else if (is_iend) {
      return false;
    }
  }
  return false;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates the image data into `raw`: `height` rows, each its filter byte and then
// `row_bytes` filtered samples. False unless the zlib stream fills `raw` exactly and
// ends with the last IDAT byte.
bool InflateImageData(std::span<const uint8_t> bytes, const FastHeader& header,
                      std::vector<uint8_t>& joined, std::vector<uint8_t>& raw) {
  ChunkWalk walk;
  if (!WalkChunks(bytes, walk) || walk.idat.empty()) return false;
  const spng_ihdr& ihdr = header.ihdr;
  if (PngDataTooShort(ihdr.width, ihdr.height, header.channels, 8, walk.idat_bytes)) return false;

  const size_t raw_size = (header.row_bytes + 1) * ihdr.height;
  std::span<const uint8_t> stream;
  if (walk.idat.size() == 1) {
    stream = walk.idat.front();
  } else {
    if (!TryResizeForOverwrite(joined, walk.idat_bytes)) return false;
    size_t at = 0;
    for (const auto& part : walk.idat) {
      if (!part.empty()) std::memcpy(joined.data() + at, part.data(), part.size());
      at += part.size();
    }
    stream = joined;
  }
  // Filled whole or refused: without a place for the actual size, libdeflate succeeds only
  // when the stream fills the buffer exactly.
  if (!TryResizeForOverwrite(raw, raw_size)) return false;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return false;
  size_t consumed = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater.get(), stream.data(), stream.size(), raw.data(), raw.size(), &consumed, nullptr);
  return result == LIBDEFLATE_SUCCESS && consumed == stream.size();
}

// Step 3, the rows: unfiltered in place, then expanded to RGBA8.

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
    case kFilterNone:
      return true;
    case kFilterSub:
      if constexpr (kBpp == 4) {
        uint32_t left = 0;
        for (size_t i = 0; i < row_bytes; i += 4) {
          uint32_t x;
          std::memcpy(&x, row + i, 4);
          left = AddBytes(x, left);
          std::memcpy(row + i, &left, 4);
        }
      } else {
        for (size_t i = kBpp; i < row_bytes; ++i)
          row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
      }
      return true;
    case kFilterUp:
      for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case kFilterAvg:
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
    case kFilterPaeth:
      for (size_t i = 0; i < kBpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = kBpp; i < row_bytes; ++i) {
        row[i] =
            static_cast<uint8_t>(row[i] + PaethPredictor(row[i - kBpp], prior[i], prior[i - kBpp]));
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

// Expands the rows (each led by its filter byte; unfiltered already unless RGBA) to
// RGBA8 in `picture`, transparency applied as libspng applies it. False when a palette
// index lies beyond the palette, an RGBA row has an unknown filter type or the pixels
// cannot be allocated.
bool ExpandRows(const FastHeader& header, const uint8_t* raw, Picture& picture) {
  const spng_ihdr& ihdr = header.ihdr;
  const size_t row_bytes = header.row_bytes;
  // Every pixel is written below (or the decode refused), so the samples' old memory is
  // reused as it is.
  std::vector<uint8_t> samples = std::move(picture.rgba8);
  StartPicture(picture, SourceFormat::kPng, ihdr.width, ihdr.height);
  if (!TryResizeForOverwrite(samples, size_t{ihdr.width} * ihdr.height * 4)) return false;
  picture.rgba8 = std::move(samples);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Rows of indices sit one filter byte apart.
    if (!ExpandPalette(raw + 1, row_bytes + 1, 8, header.palette, picture).ok()) return false;
    SetOpaque8(picture);
    return true;
  }
  const spng_trns& trns = header.trns;
  const bool has_trns = header.has_trns;
  const std::vector<uint8_t> zeros(header.channels == 4 ? row_bytes : 0, 0);
  uint8_t* out = picture.rgba8.data();
  const uint32_t width = ihdr.width;
  for (uint32_t y = 0; y < ihdr.height; ++y) {
    const uint8_t* in = raw + size_t{y} * (row_bytes + 1) + 1;
    uint8_t* dst = out + size_t{y} * width * 4;
    switch (header.channels) {
      case 4:
        // Unfiltered here, on the copy while it is in cache (see DecodePngFast).
        std::memcpy(dst, in, row_bytes);
        if (!UnfilterRow<4>(in[-1], dst, y == 0 ? zeros.data() : dst - size_t{width} * 4,
                            row_bytes)) {
          return false;
        }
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
  return true;
}

}  // namespace

FastDecode DecodePngFast(std::span<const uint8_t> bytes, Picture& picture, DecodeScratch& scratch) {
  FastHeader header;
  if (!ReadFastHeader(bytes, header)) return FastDecode::kFallBack;
  std::vector<uint8_t>& raw = scratch.raw;
  if (!InflateImageData(bytes, header, scratch.joined, raw)) return FastDecode::kFallBack;
  // RGBA rows are unfiltered as they are copied out (ExpandRows), sparing a pass over
  // the image data; the others in place first.
  if (header.channels != 4 &&
      !Unfilter(header.channels, raw.data(), header.ihdr.height, header.row_bytes)) {
    return FastDecode::kFallBack;
  }
  if (!ExpandRows(header, raw.data(), picture)) return FastDecode::kFallBack;
  return FastDecode::kDone;
}

}  // namespace tessellor::imaging
