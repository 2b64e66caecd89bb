// The PNG writer: colour type by the alpha rule, straight-alpha scanlines, the row filter
// choice and the zlib stream (libdeflate), with only IHDR, IDAT and IEND.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/picture.hpp"
#include "status.hpp"

namespace tessellor::imaging {

enum class PngCompression { kDefault, kNone, kFastest, kBest };

// The text of the encoder's refusal of a picture with a side of 0 or of 2^32 and more.
std::string InvalidImageSizeError(uint64_t width, uint64_t height);

// Encodes `canvas` into `out` (replacing its contents). On failure the status carries the
// error text (e.g. "png: invalid format: invalid image size: 0x10").
Status EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out);

// The uncompressed zlib input EncodePng builds: every scanline led by its filter type,
// filters chosen by the rule (or None throughout when `choose_filters` is false). Returns
// true when the rows are colour type 2 (every pixel opaque), false for type 6. The canvas
// must hold width*height pixels. Exposed so the filter step can be measured on its own.
bool FilterScanlines(const Canvas& canvas, bool choose_filters, std::vector<uint8_t>& out);

}  // namespace tessellor::imaging
