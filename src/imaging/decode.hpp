// Layer decoding: PNG (libspng) and GIF (giflib, first frame) recognised by content.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "imaging/picture.hpp"
#include "status.hpp"

namespace tessellor::imaging {

enum class ImageFormat { kUnknown, kPng, kGif };

// The 8-byte PNG signature selects PNG; "GIF8", any byte, "a" selects GIF.
ImageFormat DetectFormat(std::span<const uint8_t> bytes);

// Decodes a whole file held in memory. On failure returns the error text (for a file of
// neither format: "image: unknown format") and leaves `picture` unspecified. Damaged
// files (bad CRC, truncated data) and sizes beyond the layer limits are refused.
Status DecodeImage(std::span<const uint8_t> bytes, Picture& picture);

// The refusal of a file that is not a PNG where only PNG is accepted.
inline constexpr std::string_view NOT_A_PNG_ERROR = "png: not a PNG file";

// Same, but only PNG is accepted; anything else gives an error text.
Status DecodePng(std::span<const uint8_t> bytes, Picture& picture);

// DecodePng through libspng alone, without the faster path for common PNG kinds: the
// reference the fast path is tested and measured against.
Status DecodePngWithLibspng(std::span<const uint8_t> bytes, Picture& picture);

}  // namespace tessellor::imaging
