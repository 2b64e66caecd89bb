// The PNG writer. The canvas is premultiplied; scanlines carry straight alpha (colour
// type 6) or no alpha at all when every pixel is opaque (colour type 2). Each row takes
// the filter with the smallest sum of |signed byte|, trying Up, Paeth, None, Sub,
// Average and switching only on a strict improvement; one branch-free pass over the row
// computes the bytes of all five filters and their sums, and the chosen row is copied out. The zlib
// stream comes from libdeflate and goes out in IDAT chunks between IHDR and IEND.
#include "imaging/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/cpu_dispatch.hpp"
#include "imaging/png_format.hpp"

namespace tessellor::imaging {
namespace {

// Rows are padded in front by this many zero bytes, so the left neighbour of the first
// pixel reads as zero without a branch.
constexpr size_t kPad = 4;

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// kStraight[a][c]: premultiplied colour byte c at alpha a (1..254) as straight colour.
struct StraightTable {
  std::array<std::array<uint8_t, 256>, 256> value{};
  StraightTable() {
    for (uint32_t a = 1; a < 256; ++a) {
      for (uint32_t c = 0; c < 256; ++c) value[a][c] = static_cast<uint8_t>((c * 65535 / a) >> 8);
    }
  }
};

const StraightTable& Straight() {
  static const StraightTable table;
  return table;
}

// True when every one of `pixels` RGBA pixels has alpha 255: the AND of all pixels, two
// at a time, keeps the alpha bytes at 255 only then.
bool AllOpaque(const uint8_t* rgba, uint64_t pixels) {
  uint64_t all = ~uint64_t{0};
  uint64_t i = 0;
  for (; i + 2 <= pixels; i += 2) {
    uint64_t two;
    std::memcpy(&two, rgba + 4 * i, 8);
    all &= two;
  }
  if (i < pixels) all &= uint64_t{rgba[4 * i + 3]} << 24 | 0xFFFFFFFF00FFFFFFu;
  return (all & 0xFF000000FF000000u) == 0xFF000000FF000000u;
}

// Appends one chunk (length, type, data, CRC over type and data).
void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
  std::array<uint8_t, 8> head{};
  PutBe32(head.data(), static_cast<uint32_t>(length));
  std::memcpy(head.data() + 4, type, 4);
  out.insert(out.end(), head.begin(), head.end());
  if (length > 0) out.insert(out.end(), data, data + length);
  std::array<uint8_t, 4> crc{};
  PutBe32(crc.data(), libdeflate_crc32(0, out.data() + out.size() - length - 4, length + 4));
  out.insert(out.end(), crc.begin(), crc.end());
}

// The raw scanline of canvas row `src` (width pixels) into `dst`: one 4-byte copy a
// pixel, whose fourth byte the next pixel overwrites; the last pixel copies 3 bytes.
void ScanlineRgb(uint8_t* dst, const uint8_t* src, uint32_t width) {
  if (width == 0) return;
  for (uint32_t x = 0; x + 1 < width; ++x) std::memcpy(dst + 3 * size_t{x}, src + 4 * size_t{x}, 4);
  std::memcpy(dst + 3 * size_t{width - 1}, src + 4 * size_t{width - 1}, 3);
}

void ScanlineRgba(uint8_t* dst, const uint8_t* src, uint32_t width) {
  const StraightTable& table = Straight();
  for (uint32_t x = 0; x < width; ++x, dst += 4, src += 4) {
    const uint8_t a = src[3];
    if (a == 255) {
      std::memcpy(dst, src, 4);
    } else if (a == 0) {
      std::memset(dst, 0, 4);
    } else {
      const auto& row = table.value[a];
      dst[0] = row[src[0]];
      dst[1] = row[src[1]];
      dst[2] = row[src[2]];
      dst[3] = a;
    }
  }
}

inline uint32_t AbsSigned(uint8_t v) {
  const int s = static_cast<int8_t>(v);
  return static_cast<uint32_t>(s < 0 ? -s : s);
}

struct FilterSums {
  uint64_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
};

// Where one row's filtered bytes go: a row of n bytes for each filter but None, whose
// bytes are the row itself.
struct FilterRows {
  uint8_t* sub;
  uint8_t* up;
  uint8_t* avg;
  uint8_t* paeth;
};

// Sixteen bytes at a time, each widened to a 16-bit lane: wide enough for every
// intermediate of the five filters, Paeth's distances included. The avx2 build does a
// block in one register per value.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Lanes16 = int16_t __attribute__((vector_size(32)));
constexpr size_t kLanes = 16;
// Bytes summed in 16-bit lanes before the lanes are added up: each adds at most 128 per
// step, and 128 steps of 128 stay below 2^15.
constexpr size_t kLaneBlock = 128 * kLanes;

// The helpers take and give vectors by reference: a 32-byte vector passed by value has
// another ABI with AVX than without, which GCC notes on every such function.
inline void LoadLanes(const uint8_t* p, Lanes16& lanes) {
  Bytes16 bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  lanes = __builtin_convertvector(bytes, Lanes16);
}

// The low byte of each lane.
inline void StoreLanes(uint8_t* p, const Lanes16& lanes) {
  const Bytes16 bytes = __builtin_convertvector(lanes & 255, Bytes16);
  std::memcpy(p, &bytes, sizeof bytes);
}

inline void AbsInPlace(Lanes16& v) {
  const Lanes16 sign = v >> 15;
  v = (v ^ sign) - sign;
}

// Adds |low byte read as a signed 8-bit value| of each lane of `v` to `sum`.
inline void AddAbsLowByte(const Lanes16& v, Lanes16& sum) {
  Lanes16 low = (v << 8) >> 8;
  AbsInPlace(low);
  sum += low;
}

inline void SelectLanes(const Lanes16& mask, const Lanes16& yes, const Lanes16& no, Lanes16& out) {
  out = (yes & mask) | (no & ~mask);
}

inline uint64_t AddLanes(const Lanes16& v) {
  uint64_t total = 0;
  for (size_t k = 0; k < kLanes; ++k) total += static_cast<uint16_t>(v[k]);
  return total;
}

// One pass over the row: the bytes of all five filters and their sums of |signed byte|.
// cur and prev have kPad zero bytes in front, so the left neighbours of the first pixel
// read as zero; they are read through pointers that start in the padding, since an index
// of i - kBpp would wrap below zero.
template <size_t kBpp>
[[gnu::always_inline]] inline void FilterRowAll(const uint8_t* cur, const uint8_t* prev, size_t n,
                                                const FilterRows& rows, FilterSums& sums) {
  const uint8_t* cur_left = cur - kBpp;
  const uint8_t* prev_left = prev - kBpp;
  size_t i = 0;
  while (i + kLanes <= n) {
    const size_t end = std::min(n - (n - i) % kLanes, i + kLaneBlock);
    Lanes16 none = {}, sub = {}, up = {}, avg = {}, paeth = {};
    for (; i < end; i += kLanes) {
      Lanes16 x, a, b, c;
      LoadLanes(cur + i, x);
      LoadLanes(cur_left + i, a);
      LoadLanes(prev + i, b);
      LoadLanes(prev_left + i, c);
      // Paeth: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a on pa <= pb and pa <= pc,
      // then b on pb <= pc, else c.
      Lanes16 pa = b - c, pb = a - c, pc = a + b - c - c;
      AbsInPlace(pa);
      AbsInPlace(pb);
      AbsInPlace(pc);
      Lanes16 bc, predictor;
      SelectLanes(pb <= pc, b, c, bc);
      SelectLanes((pa <= pb) & (pa <= pc), a, bc, predictor);
      const Lanes16 f_sub = x - a;
      const Lanes16 f_up = x - b;
      const Lanes16 f_avg = x - ((a + b) >> 1);
      const Lanes16 f_paeth = x - predictor;
      StoreLanes(rows.sub + i, f_sub);
      StoreLanes(rows.up + i, f_up);
      StoreLanes(rows.avg + i, f_avg);
      StoreLanes(rows.paeth + i, f_paeth);
      AddAbsLowByte(x, none);
      AddAbsLowByte(f_sub, sub);
      AddAbsLowByte(f_up, up);
      AddAbsLowByte(f_avg, avg);
      AddAbsLowByte(f_paeth, paeth);
    }
    sums.none += AddLanes(none);
    sums.sub += AddLanes(sub);
    sums.up += AddLanes(up);
    sums.avg += AddLanes(avg);
    sums.paeth += AddLanes(paeth);
  }
  for (; i < n; ++i) {
    const uint8_t x = cur[i];
    const uint8_t a = cur_left[i];
    const uint8_t b = prev[i];
    const uint8_t c = prev_left[i];
    rows.sub[i] = static_cast<uint8_t>(x - a);
    rows.up[i] = static_cast<uint8_t>(x - b);
    rows.avg[i] = static_cast<uint8_t>(x - ((a + b) >> 1));
    rows.paeth[i] = static_cast<uint8_t>(x - PaethPredictor(a, b, c));
    sums.none += AbsSigned(x);
    sums.sub += AbsSigned(rows.sub[i]);
    sums.up += AbsSigned(rows.up[i]);
    sums.avg += AbsSigned(rows.avg[i]);
    sums.paeth += AbsSigned(rows.paeth[i]);
  }
}

// The per-row work, built twice: with AVX2 where the processor has it, and plain.
TESSELLOR_CPU_CLONES void FilterRow3(const uint8_t* cur, const uint8_t* prev, size_t n,
                                     const FilterRows& rows, FilterSums& sums) {
  FilterRowAll<3>(cur, prev, n, rows, sums);
}
TESSELLOR_CPU_CLONES void FilterRow4(const uint8_t* cur, const uint8_t* prev, size_t n,
                                     const FilterRows& rows, FilterSums& sums) {
  FilterRowAll<4>(cur, prev, n, rows, sums);
}

// Filters the row with the filter the rule picks and writes the filter byte and the
// filtered bytes to `line`.
template <size_t kBpp>
void FilterRow(const uint8_t* cur, const uint8_t* prev, size_t n, const FilterRows& rows,
               uint8_t* line) {
  FilterSums sums;
  if constexpr (kBpp == 3) {
    FilterRow3(cur, prev, n, rows, sums);
  } else {
    FilterRow4(cur, prev, n, rows, sums);
  }
  // Tried in this order; a later filter wins only with a strictly smaller sum.
  uint8_t best = kFilterUp;
  uint64_t best_sum = sums.up;
  const std::array<std::pair<uint8_t, uint64_t>, 4> rest = {{{kFilterPaeth, sums.paeth},
                                                             {kFilterNone, sums.none},
                                                             {kFilterSub, sums.sub},
                                                             {kFilterAvg, sums.avg}}};
  for (const auto& [filter, sum] : rest) {
    if (sum < best_sum) {
      best = filter;
      best_sum = sum;
    }
  }
  const uint8_t* chosen = best == kFilterNone  ? cur
                          : best == kFilterSub ? rows.sub
                          : best == kFilterUp  ? rows.up
                          : best == kFilterAvg ? rows.avg
                                               : rows.paeth;
  line[0] = best;
  std::memcpy(line + 1, chosen, n);
}

// Builds the filtered scanlines (each a filter byte and the row) of the whole canvas.
template <size_t kBpp>
void FilterImage(const Canvas& canvas, bool choose, uint8_t* out) {
  const size_t n = size_t{canvas.width} * kBpp;
  const size_t stride = n + 1;
  if (!choose) {
    for (uint32_t y = 0; y < canvas.height; ++y) {
      const uint8_t* src = canvas.rgba.data() + size_t{y} * canvas.width * 4;
      uint8_t* line = out + size_t{y} * stride;
      line[0] = kFilterNone;
      if constexpr (kBpp == 3) {
        ScanlineRgb(line + 1, src, canvas.width);
      } else {
        ScanlineRgba(line + 1, src, canvas.width);
      }
    }
    return;
  }
  // Two padded rows (this one and the one above) and a row for each computed filter.
  const size_t padded = n + kPad;
  std::vector<uint8_t> rows(6 * padded, 0);
  uint8_t* prev = rows.data() + kPad;
  uint8_t* cur = prev + padded;
  const FilterRows filtered = {cur + padded, cur + 2 * padded, cur + 3 * padded, cur + 4 * padded};
  for (uint32_t y = 0; y < canvas.height; ++y) {
    const uint8_t* src = canvas.rgba.data() + size_t{y} * canvas.width * 4;
    if constexpr (kBpp == 3) {
      ScanlineRgb(cur, src, canvas.width);
    } else {
      ScanlineRgba(cur, src, canvas.width);
    }
    FilterRow<kBpp>(cur, prev, n, filtered, out + size_t{y} * stride);
    std::swap(prev, cur);
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

int ZlibLevel(PngCompression compression) {
  switch (compression) {
    case PngCompression::kNone:
      return 0;
    case PngCompression::kFastest:
      return 1;
    case PngCompression::kBest:
      return 9;
    default:
      return 6;
  }
}

}  // namespace

struct PngScratch::Compressors {
  std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 10> by_level;
};

PngScratch::PngScratch() : compressors(std::make_unique<Compressors>()) {}
PngScratch::~PngScratch() = default;
PngScratch::PngScratch(PngScratch&&) noexcept = default;
PngScratch& PngScratch::operator=(PngScratch&&) noexcept = default;

namespace {

// The scratch's compressor of `level`, made on first use and kept for the next picture.
libdeflate_compressor* Compressor(PngScratch& scratch, int level) {
  auto& slot = scratch.compressors->by_level[static_cast<size_t>(level)];
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  return slot.get();
}

}  // namespace

bool FilterScanlines(const Canvas& canvas, bool choose_filters, std::vector<uint8_t>& out) {
  const uint64_t pixels = uint64_t{canvas.width} * canvas.height;
  const bool opaque = AllOpaque(canvas.rgba.data(), pixels);
  const size_t bpp = opaque ? 3 : 4;
  out.resize((size_t{canvas.width} * bpp + 1) * canvas.height);
  if (opaque) {
    FilterImage<3>(canvas, choose_filters, out.data());
  } else {
    FilterImage<4>(canvas, choose_filters, out.data());
  }
  return opaque;
}

std::string InvalidImageSizeError(uint64_t width, uint64_t height) {
  return "png: invalid format: invalid image size: " + std::to_string(width) + "x" +
         std::to_string(height);
}

Status EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out) {
  PngScratch scratch;
  return EncodePng(canvas, compression, out, scratch);
}

Status EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out,
                 PngScratch& scratch) {
  out.clear();
  if (canvas.width == 0 || canvas.height == 0) {
    return Status::Error(InvalidImageSizeError(canvas.width, canvas.height));
  }
  const uint64_t pixels = uint64_t{canvas.width} * canvas.height;
  if (canvas.rgba.size() / 4 != pixels || canvas.rgba.size() % 4 != 0) {
    return Status::Error("png: invalid format: canvas buffer does not match its size");
  }

  libdeflate_compressor* compressor = Compressor(scratch, ZlibLevel(compression));
  if (compressor == nullptr) return Status::Error("png: out of memory");
  std::vector<uint8_t>& filtered = scratch.filtered;
  std::vector<uint8_t>& stream = scratch.stream;
  bool opaque = false;
  try {
    opaque = FilterScanlines(canvas, compression != PngCompression::kNone, filtered);
    stream.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  } catch (const std::bad_alloc&) {
    return Status::Error("png: out of memory");
  }
  const size_t stream_size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                                      stream.data(), stream.size());
  if (stream_size == 0) return Status::Error("png: compression failed");

  std::array<uint8_t, 13> ihdr{};
  PutBe32(ihdr.data(), canvas.width);
  PutBe32(ihdr.data() + 4, canvas.height);
  ihdr[8] = 8;               // bit depth
  ihdr[9] = opaque ? 2 : 6;  // colour type
  // compression method, filter method and interlace method are all 0
  try {
    out.reserve(kPngSignature.size() + 25 + stream_size +
                12 * (stream_size / kMaxPngChunkData + 1) + 12);
    out.assign(kPngSignature.begin(), kPngSignature.end());
    AppendChunk(out, "IHDR", ihdr.data(), ihdr.size());
    for (size_t at = 0; at < stream_size; at += kMaxPngChunkData) {
      AppendChunk(out, "IDAT", stream.data() + at, std::min(kMaxPngChunkData, stream_size - at));
    }
    AppendChunk(out, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return Status::Error("png: out of memory");
  }
  return Status::Ok();
}

}  // namespace tessellor::imaging
