// The PNG writer. The canvas is premultiplied; scanlines carry straight alpha (colour
// type 6) or no alpha at all when every pixel is opaque (colour type 2). Each row takes
// the filter with the smallest sum of |signed byte|, trying Up, Paeth, None, Sub,
// Average and switching only on a strict improvement; the sums of all five come from one
// branch-free pass over the row. The zlib stream comes from libdeflate and goes out in
// IDAT chunks between IHDR and IEND.
#include "imaging/png_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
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
// Bytes summed in 32 bits before the running total is widened (128 * 2^24 < 2^32).
constexpr size_t kSumBlock = size_t{1} << 24;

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

// Appends one chunk (length, type, data, CRC over type and data).
void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
  const size_t at = out.size();
  out.resize(at + 12 + length);
  uint8_t* p = out.data() + at;
  PutBe32(p, static_cast<uint32_t>(length));
  std::memcpy(p + 4, type, 4);
  if (length > 0) std::memcpy(p + 8, data, length);
  PutBe32(p + 8 + length, libdeflate_crc32(0, p + 4, length + 4));
}

// The raw scanline of canvas row `src` (width pixels) into `dst`.
void ScanlineRgb(uint8_t* dst, const uint8_t* src, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    dst[3 * x] = src[4 * x];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + 2];
  }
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

// Sums of |signed byte| of every filter over cur[0, n); cur and prev have kPad zero
// bytes in front. Branch-free so the compiler can vectorise it.
template <size_t kBpp>
[[gnu::always_inline]] inline void SumFilters(const uint8_t* cur, const uint8_t* prev, size_t n,
                                              FilterSums& sums) {
  // The left neighbours, read through pointers that start in the padding: an index of
  // i - kBpp would wrap below zero for the first pixel.
  const uint8_t* cur_left = cur - kBpp;
  const uint8_t* prev_left = prev - kBpp;
  for (size_t start = 0; start < n; start += kSumBlock) {
    const size_t end = std::min(n, start + kSumBlock);
    uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
    for (size_t i = start; i < end; ++i) {
      const uint8_t x = cur[i];
      const uint8_t a = cur_left[i];
      const uint8_t b = prev[i];
      const uint8_t c = prev_left[i];
      none += AbsSigned(x);
      sub += AbsSigned(static_cast<uint8_t>(x - a));
      up += AbsSigned(static_cast<uint8_t>(x - b));
      avg += AbsSigned(static_cast<uint8_t>(x - ((a + b) >> 1)));
      paeth += AbsSigned(static_cast<uint8_t>(x - PaethPredictor(a, b, c)));
    }
    sums.none += none;
    sums.sub += sub;
    sums.up += up;
    sums.avg += avg;
    sums.paeth += paeth;
  }
}

template <size_t kBpp>
[[gnu::always_inline]] inline void ApplyFilter(uint8_t filter, const uint8_t* cur,
                                               const uint8_t* prev, size_t n, uint8_t* out) {
  const uint8_t* cur_left = cur - kBpp;  // as in SumFilters
  const uint8_t* prev_left = prev - kBpp;
  switch (filter) {
    case kFilterNone:
      std::memcpy(out, cur, n);
      break;
    case kFilterSub:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur_left[i]);
      break;
    case kFilterUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case kFilterAvg:
      for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - ((cur_left[i] + prev[i]) >> 1));
      }
      break;
    default:
      for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(cur_left[i], prev[i], prev_left[i]));
      }
      break;
  }
}

// The per-row work, built twice: with AVX2 where the processor has it, and plain.
TESSELLOR_CPU_CLONES void SumFilters3(const uint8_t* cur, const uint8_t* prev, size_t n,
                                      FilterSums& sums) {
  SumFilters<3>(cur, prev, n, sums);
}
TESSELLOR_CPU_CLONES void SumFilters4(const uint8_t* cur, const uint8_t* prev, size_t n,
                                      FilterSums& sums) {
  SumFilters<4>(cur, prev, n, sums);
}
TESSELLOR_CPU_CLONES void ApplyFilter3(uint8_t filter, const uint8_t* cur, const uint8_t* prev,
                                       size_t n, uint8_t* out) {
  ApplyFilter<3>(filter, cur, prev, n, out);
}
TESSELLOR_CPU_CLONES void ApplyFilter4(uint8_t filter, const uint8_t* cur, const uint8_t* prev,
                                       size_t n, uint8_t* out) {
  ApplyFilter<4>(filter, cur, prev, n, out);
}

template <size_t kBpp>
uint8_t ChooseFilter(const uint8_t* cur, const uint8_t* prev, size_t n) {
  FilterSums sums;
  if constexpr (kBpp == 3) {
    SumFilters3(cur, prev, n, sums);
  } else {
    SumFilters4(cur, prev, n, sums);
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
  return best;
}

// Builds the filtered scanlines (each a filter byte and the row) of the whole canvas.
template <size_t kBpp>
void FilterImage(const Canvas& canvas, bool choose, uint8_t* out) {
  const size_t n = size_t{canvas.width} * kBpp;
  std::vector<uint8_t> rows(2 * (n + kPad), 0);
  uint8_t* prev = rows.data() + kPad;
  uint8_t* cur = rows.data() + n + 2 * kPad;
  for (uint32_t y = 0; y < canvas.height; ++y) {
    const uint8_t* src = canvas.rgba.data() + size_t{y} * canvas.width * 4;
    if constexpr (kBpp == 3) {
      ScanlineRgb(cur, src, canvas.width);
    } else {
      ScanlineRgba(cur, src, canvas.width);
    }
    uint8_t* line = out + size_t{y} * (n + 1);
    const uint8_t filter = choose ? ChooseFilter<kBpp>(cur, prev, n) : kFilterNone;
    line[0] = filter;
    if constexpr (kBpp == 3) {
      ApplyFilter3(filter, cur, prev, n, line + 1);
    } else {
      ApplyFilter4(filter, cur, prev, n, line + 1);
    }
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
  const uint8_t* p = canvas.rgba.data();
  uint8_t all = 255;
  for (uint64_t i = 0; i < pixels; ++i) all &= p[4 * i + 3];
  const bool opaque = all == 255;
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
  if (compressor == nullptr) return Status::Error(std::string(kPngOutOfMemory));
  std::vector<uint8_t>& filtered = scratch.filtered;
  std::vector<uint8_t>& stream = scratch.stream;
  bool opaque = false;
  try {
    opaque = FilterScanlines(canvas, compression != PngCompression::kNone, filtered);
    stream.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  } catch (const std::bad_alloc&) {
    return Status::Error(std::string(kPngOutOfMemory));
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
    return Status::Error(std::string(kPngOutOfMemory));
  }
  return Status::Ok();
}

}  // namespace tessellor::imaging
