// Program-wide constants: fixed file names, refused delimiters and the largest canvas the
// program writes. The limits on decoded layers belong to the pixel layer (imaging/limits.hpp).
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

}  // namespace tessellor
