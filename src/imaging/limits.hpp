// The largest layer picture the decoders accept, and the check every decoder makes against
// it before it allocates anything for the pixels.
#pragma once

#include <cstdint>
#include <string>

#include "status.hpp"

namespace tessellor::imaging {

// Largest layer picture the decoder accepts, in pixels. A decoded layer takes up to 8
// bytes a pixel (16-bit samples), so this caps one decoded layer at 2 GiB.
inline constexpr uint64_t MAX_LAYER_PIXELS = uint64_t{1} << 28;
// Largest width or height of a layer picture; PNG allows up to 2^31-1.
inline constexpr uint32_t MAX_LAYER_SIDE = 1u << 20;

// Refuses a picture size beyond the layer limits; 64-bit arithmetic, no overflow.
inline Status CheckLayerSize(const char* prefix, uint64_t width, uint64_t height) {
  if (width > MAX_LAYER_SIDE || height > MAX_LAYER_SIDE || width * height > MAX_LAYER_PIXELS) {
    return Status::Error(std::string(prefix) + "image too large: " + std::to_string(width) + "x" +
                         std::to_string(height));
  }
  return Status::Ok();
}

}  // namespace tessellor::imaging
