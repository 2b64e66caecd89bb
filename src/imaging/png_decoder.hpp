// The PNG layer decoders behind DecodePng: a fast whole-stream path for the common kinds
// (8-bit, not interlaced) and libspng for everything, the reference the fast path follows.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.hpp"
#include "imaging/decode.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

// Whether the fast path decoded the file, or left it to libspng.
enum class FastDecode { kDone, kFallBack };

// The fast path, for a file that starts with the PNG signature. kDone: `picture` holds the
// file's pixels exactly as libspng would decode them. kFallBack: the file is not one it
// takes, or something about it is in doubt; `picture` is unspecified and libspng gives the
// answer (and the refusal text for a damaged file).
[[nodiscard]] FastDecode DecodePngFast(std::span<const uint8_t> bytes, Picture& picture,
                                       DecodeScratch& scratch);

// The whole decode through libspng, for a file that starts with the PNG signature: every
// colour type, depth and interlacing, as RGBA8 or (16-bit files) RGBA16. Damaged files
// (bad CRC, truncated data), sizes beyond the layer limits and palette indices beyond the
// palette are refused with a text starting "png: "; `picture` is then unspecified.
Status DecodePngWithSpng(std::span<const uint8_t> bytes, Picture& picture);

}  // namespace tessellor::imaging
