// Decoded pictures and canvases: plain pixel buffers shared by the decoders, the
// compositing code and the writers. Nothing here knows of configuration or DNAs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessellor::imaging {

enum class SourceFormat { kPng, kGif };

// The stored stretch of one row of a trimmed picture: columns [begin, end) of the
// picture's own rectangle, whose pixels start at pixel index `first` of the samples.
struct RowExtent {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t first = 0;
};

// A decoded layer: straight (not premultiplied) RGBA samples over its own rectangle,
// which starts at (x0, y0) (a GIF frame's offset on its logical screen; 0 for PNG).
// Samples are 8-bit (`rgba8`) unless the file held 16-bit samples (`rgba16`).
// Palette, grey and low-depth pixels are already expanded to 8-bit RGBA; a transparent
// GIF index is (0, 0, 0, 0).
// Without `rows` the samples hold every pixel, row after row. A trimmed picture (see
// TrimTransparent) has one extent per row and stores only those stretches, one after
// the other; every pixel outside them is fully transparent.
struct Picture {
  SourceFormat format = SourceFormat::kPng;
  int64_t x0 = 0;
  int64_t y0 = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool wide = false;
  bool opaque = false;  // true when every pixel has full alpha
  std::vector<uint8_t> rgba8;
  std::vector<uint16_t> rgba16;
  std::vector<RowExtent> rows;
};

// The stored pixels of row `y` within columns [from, to) of the picture's rectangle:
// `count` pixels from column `column`, the first at pixel index `first` of the samples.
// Columns left out are fully transparent.
struct StoredRun {
  uint32_t column = 0;
  uint32_t count = 0;
  size_t first = 0;
};

inline StoredRun StoredPixels(const Picture& picture, uint32_t y, uint32_t from, uint32_t to) {
  if (picture.rows.empty()) return {from, to - from, size_t{y} * picture.width + from};
  const RowExtent& row = picture.rows[y];
  const uint32_t begin = std::max(from, row.begin), end = std::min(to, row.end);
  if (begin >= end) return {from, 0, 0};
  return {begin, end - begin, size_t{row.first} + (begin - row.begin)};
}

// The picture cut down to what can change a drawing: the smallest rectangle holding every
// pixel that is not fully transparent, and in each of its rows the stretch from the first
// such pixel to the last. Drawing a fully transparent pixel changes nothing, in the still
// and in an animation frame alike, so the trimmed picture draws exactly the same with
// less memory and less work. Opaque pictures come back whole; a picture with no visible
// pixel becomes one transparent pixel.
Picture TrimTransparent(const Picture& whole);
// The same taking the picture: an opaque one is moved, not copied.
Picture TrimTransparent(Picture&& whole);

// Bytes held by the picture and its buffers.
size_t PictureBytes(const Picture& picture);

// The still's canvas: 8-bit RGBA, alpha-premultiplied, rows top to bottom.
struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace tessellor::imaging
