// Layer decoding: PNG (libspng) and GIF (giflib, first frame) recognised by content.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

enum class ImageFormat { kUnknown, kPng, kGif };

// Buffers a decoder reuses from one file to the next (the joined and the inflated image
// data): megabytes each, and fresh ones would cost their page faults again on every file.
// A render thread keeps one; the overloads without it use a fresh one.
struct DecodeScratch {
  std::vector<uint8_t> joined;
  std::vector<uint8_t> raw;
};

// The 8-byte PNG signature selects PNG; "GIF8", any byte, "a" selects GIF.
ImageFormat DetectFormat(std::span<const uint8_t> bytes);

// Decodes a whole file held in memory. On failure returns the error text (for a file of
// neither format: "image: unknown format") and leaves `picture` unspecified. Damaged
// files (bad CRC, truncated data) and sizes beyond the layer limits are refused.
Status DecodeImage(std::span<const uint8_t> bytes, Picture& picture);
Status DecodeImage(std::span<const uint8_t> bytes, Picture& picture, DecodeScratch& scratch);

// The refusal of a file that is not a PNG where only PNG is accepted.
inline constexpr std::string_view NOT_A_PNG_ERROR = "png: not a PNG file";

// Same, but only PNG is accepted; anything else gives an error text.
Status DecodePng(std::span<const uint8_t> bytes, Picture& picture);
Status DecodePng(std::span<const uint8_t> bytes, Picture& picture, DecodeScratch& scratch);

// DecodePng through libspng alone, without the faster path for common PNG kinds: the
// reference the fast path is tested and measured against.
Status DecodePngWithLibspng(std::span<const uint8_t> bytes, Picture& picture);

}  // namespace tessellor::imaging
