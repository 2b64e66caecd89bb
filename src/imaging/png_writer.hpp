// The PNG writer: colour type by the alpha rule, straight-alpha scanlines, the row filter
// choice and the zlib stream (libdeflate), with only IHDR, IDAT and IEND.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

enum class PngCompression { kDefault, kNone, kFastest, kBest };

// What the encoder reuses from one picture to the next: a compressor per zlib level, the
// filtered rows and the deflate stream (megabytes each; fresh ones would cost their page
// faults again on every artwork). A render thread keeps one.
struct PngScratch {
  PngScratch();
  ~PngScratch();
  PngScratch(PngScratch&&) noexcept;
  PngScratch& operator=(PngScratch&&) noexcept;
  struct Compressors;
  std::unique_ptr<Compressors> compressors;
  std::vector<uint8_t> filtered;
  std::vector<uint8_t> stream;
};

// The text of the encoder's refusal of a picture with a side of 0 or of 2^32 and more.
std::string InvalidImageSizeError(uint64_t width, uint64_t height);

// Encodes `canvas` into `out` (replacing its contents). On failure the status carries the
// error text (e.g. "png: invalid format: invalid image size: 0x10").
Status EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out);
Status EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out,
                 PngScratch& scratch);

// The uncompressed zlib input EncodePng builds: every scanline led by its filter type,
// filters chosen by the rule (or None throughout when `choose_filters` is false). Returns
// true when the rows are colour type 2 (every pixel opaque), false for type 6. The canvas
// must hold width*height pixels. Exposed so the filter step can be measured on its own.
bool FilterScanlines(const Canvas& canvas, bool choose_filters, std::vector<uint8_t>& out);

// FilterScanlines with the colour type given: RGB rows (type 2) when `opaque`, else RGBA
// rows (type 6). RGB rows drop the alpha, so they are for canvases whose pixels all have
// alpha 255.
void FilterScanlinesAs(const Canvas& canvas, bool choose_filters, bool opaque,
                       std::vector<uint8_t>& out);

// True when every pixel of the canvas has alpha 255.
bool CanvasOpaque(const Canvas& canvas);

}  // namespace tessellor::imaging
