// Program-wide constants: fixed file names, refused delimiters and the limits the
// program enforces on pictures it reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessellor {

inline constexpr std::string_view CONFIG_FILE = "./config.json";

// Delimiters refused by the configuration check, in this order.
inline constexpr std::array<std::string_view, 3> INVALID_DELIMITTERS = {".", ",", ""};

inline constexpr std::string_view DEFAULT_DELIMITTER = "^";
inline constexpr std::string_view DEFAULT_OUTPUT_DIRECTORY = "./out";
inline constexpr std::string_view DEFAULT_LAYERS_DIRECTORY = "./layers";
inline constexpr uint8_t DEFAULT_COMPRESSION_LEVEL = 2;

// Largest canvas the writers accept, in pixels (width x height). At 4 bytes a pixel this
// is 1 GiB of canvas: far beyond any artwork size in use, yet safely allocatable.
inline constexpr uint64_t MAX_CANVAS_PIXELS = uint64_t{1} << 28;
// Largest layer picture the decoder accepts, in pixels. A decoded layer takes up to 8
// bytes a pixel (16-bit samples), so this caps one decoded layer at 2 GiB. Either side
// may be anything within it: a picture of 2^28 x 1 is as large as one of 2^14 x 2^14.
inline constexpr uint64_t MAX_LAYER_PIXELS = uint64_t{1} << 28;

}  // namespace tessellor
