// Trimming the fully transparent parts off decoded pictures.
#include "imaging/picture.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace tessellor::imaging {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// Two 8-bit RGBA pixels read as one little-endian word are both fully transparent when
// their alpha bytes are 0.
constexpr uint64_t kAlphaBytes = 0xFF000000FF000000u;

bool BothTransparent(const uint8_t* pixels) {
  uint64_t two;
  std::memcpy(&two, pixels, 8);
  return (two & kAlphaBytes) == 0;
}

// The first and one past the last column of `row` whose alpha is not 0; first == last
// when there is none. 8-bit rows skip transparent pixels two at a time.
template <typename Sample>
void VisibleColumns(const Sample* row, uint32_t width, uint32_t& first, uint32_t& last) {
  uint32_t x = 0;
  if constexpr (sizeof(Sample) == 1) {
    while (x + 2 <= width && BothTransparent(row + 4 * size_t{x})) x += 2;
  }
  while (x < width && row[4 * size_t{x} + 3] == 0) ++x;
  first = last = x;
  uint32_t end = width;
  if constexpr (sizeof(Sample) == 1) {
    while (end >= x + 2 && BothTransparent(row + 4 * size_t{end - 2})) end -= 2;
  }
  for (; end > x; --end) {
    if (row[4 * size_t{end - 1} + 3] != 0) {
      last = end;
      break;
    }
  }
}

template <typename Sample>
void Trim(const Picture& whole, const std::vector<Sample>& samples, Picture& trimmed,
          std::vector<Sample>& kept) {
  const uint32_t width = whole.width, height = whole.height;
  std::vector<RowExtent> extents(height);
  uint32_t top = height, bottom = 0, left = width, right = 0;
  uint64_t stored = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t first = 0, last = 0;
    VisibleColumns(samples.data() + size_t{y} * width * 4, width, first, last);
    if (first == last) continue;
    extents[y] = {first, last, 0};
    top = std::min(top, y);
    bottom = y + 1;
    left = std::min(left, first);
    right = std::max(right, last);
    stored += last - first;
  }
  if (top == height) {  // nothing visible
    trimmed.width = trimmed.height = 1;
    kept.assign(4, 0);
    return;
  }
  trimmed.x0 = whole.x0 + left;
  trimmed.y0 = whole.y0 + top;
  trimmed.width = right - left;
  trimmed.height = bottom - top;
  const bool ragged = stored < uint64_t{trimmed.width} * trimmed.height;
  kept.resize(stored * 4);
  if (ragged) trimmed.rows.resize(trimmed.height);
  size_t at = 0;  // pixels stored so far
  for (uint32_t y = top; y < bottom; ++y) {
    const RowExtent extent = extents[y];
    const uint32_t count = extent.end - extent.begin;
    if (ragged) {
      trimmed.rows[y - top] =
          count == 0 ? RowExtent{0, 0, static_cast<uint32_t>(at)}
                     : RowExtent{extent.begin - left, extent.end - left, static_cast<uint32_t>(at)};
    }
    std::memcpy(kept.data() + at * 4, samples.data() + (size_t{y} * width + extent.begin) * 4,
                size_t{count} * 4 * sizeof(Sample));
    at += count;
  }
}

// Opaque, already trimmed and empty pictures come back as they are.
bool KeptWhole(const Picture& whole) {
  return whole.opaque || !whole.rows.empty() || whole.width == 0 || whole.height == 0;
}

}  // namespace

Picture TrimTransparent(const Picture& whole) {
  if (KeptWhole(whole)) return whole;
  Picture trimmed;
  trimmed.format = whole.format;
  trimmed.wide = whole.wide;
  trimmed.x0 = whole.x0;
  trimmed.y0 = whole.y0;
  if (whole.wide) {
    Trim(whole, whole.rgba16, trimmed, trimmed.rgba16);
  } else {
    Trim(whole, whole.rgba8, trimmed, trimmed.rgba8);
  }
  return trimmed;
}

Picture TrimTransparent(Picture&& whole) {
  if (!KeptWhole(whole)) return TrimTransparent(std::as_const(whole));
  Picture kept = std::move(whole);
  // A buffer reused from picture to picture may have room for a far larger one: what is
  // kept holds only what this picture needs (no copy when the sizes match).
  kept.rgba8.shrink_to_fit();
  kept.rgba16.shrink_to_fit();
  kept.rows.shrink_to_fit();
  return kept;
}

size_t PictureBytes(const Picture& picture) {
  return sizeof(picture) + picture.rgba8.size() + picture.rgba16.size() * sizeof(uint16_t) +
         picture.rows.size() * sizeof(RowExtent);
}

}  // namespace tessellor::imaging
