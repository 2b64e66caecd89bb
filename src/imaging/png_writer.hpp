// The PNG writer: colour type by the alpha rule, straight-alpha scanlines, the row filter
// choice and the zlib stream (libdeflate), with only IHDR, IDAT and IEND.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/picture.hpp"

namespace tessellor::imaging {

enum class PngCompression { kDefault, kNone, kFastest, kBest };

// Encodes `canvas` into `out` (replacing its contents). Returns an empty text on success,
// otherwise the error text (e.g. "png: invalid format: invalid image size: 0x10").
std::string EncodePng(const Canvas& canvas, PngCompression compression, std::vector<uint8_t>& out);

}  // namespace tessellor::imaging
