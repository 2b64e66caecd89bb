// One animated frame: the layer alone over opaque black through a uniform mask, in 16-bit
// premultiplied integers, then reduced to the nearest palette index.
//
// The mask is the same for every pixel, so a frame pixel's index depends on its source
// pixel only. We remember the answer per distinct source value in a small direct-mapped
// cache (plus the previous pixel, which catches flat runs); a miss computes the colour and
// searches the palette. Nothing is approximated: a hit returns what a miss computed.
#include "imaging/frame.hpp"

#include <algorithm>
#include <array>

#include "imaging/composite.hpp"
#include "imaging/palette.hpp"

namespace tessellor::imaging {
namespace {

constexpr uint32_t kCacheBits = 14;

// The index of one straight source pixel (16-bit premultiplied channels already formed)
// drawn through coverage ma over the fresh frame's colour, palette entry 0.
uint8_t ComposeAndSearch(uint32_t sr, uint32_t sg, uint32_t sb, uint32_t sa, uint32_t ma) {
  const PaletteColor& black = Plan9Palette()[0];
  const uint32_t r = CompositeComponent16(black.r * 257u, sr, sa, ma);
  const uint32_t g = CompositeComponent16(black.g * 257u, sg, sa, ma);
  const uint32_t b = CompositeComponent16(black.b * 257u, sb, sa, ma);
  const uint32_t a = CompositeComponent16(65535u, sa, sa, ma);
  return NearestPaletteIndex(r, g, b, a);
}

uint8_t Index8(uint32_t rgba, uint32_t ma) {
  const uint32_t alpha = rgba >> 24;
  auto premultiply = [alpha](uint32_t c) { return c * 257u * alpha / 255u; };
  return ComposeAndSearch(premultiply(rgba & 0xFF), premultiply((rgba >> 8) & 0xFF),
                          premultiply((rgba >> 16) & 0xFF), alpha * 257u, ma);
}

uint8_t Index16(uint64_t rgba, uint32_t ma) {
  const auto alpha = static_cast<uint32_t>(rgba >> 48);
  auto premultiply = [alpha](uint64_t c) {
    return static_cast<uint32_t>(c & 0xFFFF) * alpha / 65535u;
  };
  return ComposeAndSearch(premultiply(rgba), premultiply(rgba >> 16), premultiply(rgba >> 32),
                          alpha, ma);
}

inline size_t Slot(uint64_t key) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits));
}

// Remembers the index of each source value for one frame (one mask).
template <typename Key>
struct IndexCache {
  struct Entry {
    Key key;
    uint8_t index;
    bool valid;
  };
  std::vector<Entry> entries = std::vector<Entry>(size_t{1} << kCacheBits, Entry{0, 0, false});

  template <typename Miss>
  uint8_t Get(Key key, Miss miss) {
    Entry& entry = entries[Slot(key)];
    if (!entry.valid || entry.key != key) entry = {key, miss(key), true};
    return entry.index;
  }
};

template <typename Key, typename Load, typename Miss>
void DrawRows(Frame& frame, const Picture& picture, int64_t x_begin, int64_t x_end, int64_t y_begin,
              int64_t y_end, Load load, Miss miss) {
  IndexCache<Key> cache;
  bool have_previous = false;
  Key previous{};
  uint8_t previous_index = 0;
  const auto from = static_cast<uint32_t>(x_begin - picture.x0);
  const auto to = static_cast<uint32_t>(x_end - picture.x0);
  for (int64_t y = y_begin; y < y_end; ++y) {
    const StoredRun run = StoredPixels(picture, static_cast<uint32_t>(y - picture.y0), from, to);
    uint8_t* out = frame.indices.data() + static_cast<size_t>(y) * frame.width +
                   static_cast<size_t>(picture.x0 + run.column);
    for (uint32_t i = 0; i < run.count; ++i) {
      const Key key = load(run.first + i);
      if (!have_previous || key != previous) {
        previous = key;
        previous_index = cache.Get(key, miss);
        have_previous = true;
      }
      out[i] = previous_index;
    }
  }
}

}  // namespace

void RenderFrame(Frame& frame, const Picture& picture, uint8_t mask) {
  frame.indices.assign(static_cast<size_t>(frame.width) * frame.height, 0);
  if (mask == 0) return;  // coverage 0 leaves every pixel at index 0
  const uint32_t ma = mask * 257u;

  // Layer pixel (x, y) lands on frame pixel (x, y): draw where both rectangles overlap.
  const int64_t x_begin = std::max<int64_t>(0, picture.x0);
  const int64_t y_begin = std::max<int64_t>(0, picture.y0);
  const int64_t x_end = std::min<int64_t>(frame.width, picture.x0 + int64_t{picture.width});
  const int64_t y_end = std::min<int64_t>(frame.height, picture.y0 + int64_t{picture.height});
  if (x_begin >= x_end || y_begin >= y_end) return;

  if (picture.wide) {
    const uint16_t* samples = picture.rgba16.data();
    DrawRows<uint64_t>(
        frame, picture, x_begin, x_end, y_begin, y_end,
        [samples](size_t p) {
          const uint16_t* s = samples + 4 * p;
          return uint64_t{s[0]} | uint64_t{s[1]} << 16 | uint64_t{s[2]} << 32 |
                 uint64_t{s[3]} << 48;
        },
        [ma](uint64_t key) { return Index16(key, ma); });
  } else {
    const uint8_t* samples = picture.rgba8.data();
    DrawRows<uint32_t>(
        frame, picture, x_begin, x_end, y_begin, y_end,
        [samples](size_t p) {
          const uint8_t* s = samples + 4 * p;
          return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
        },
        [ma](uint32_t key) { return Index8(key, ma); });
  }
}

}  // namespace tessellor::imaging
