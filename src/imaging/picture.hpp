// Decoded pictures and canvases: plain pixel buffers shared by the decoders, the
// compositing code and the writers. Nothing here knows of configuration or DNAs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessellor::imaging {

enum class SourceFormat { kPng, kGif };

// A decoded layer: straight (not premultiplied) RGBA samples over its own rectangle,
// which starts at (x0, y0) (a GIF frame's offset on its logical screen; 0 for PNG).
// Samples are 8-bit (`rgba8`) unless the file held 16-bit samples (`rgba16`).
// Palette, grey and low-depth pixels are already expanded to 8-bit RGBA; a transparent
// GIF index is (0, 0, 0, 0).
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
};

// The still's canvas: 8-bit RGBA, alpha-premultiplied, rows top to bottom.
struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace tessellor::imaging
