// The largest layer picture the decoders accept, and the check every decoder makes against
// it before it allocates anything for the pixels.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.hpp"

namespace tessellor::imaging {

// Largest layer picture the decoder accepts, in pixels. A decoded layer takes up to 8
// bytes a pixel (16-bit samples), so this caps one decoded layer at 2 GiB. Either side
// may be anything within it: a picture of 2^28 x 1 is as large as one of 2^14 x 2^14.
inline constexpr uint64_t MAX_LAYER_PIXELS = uint64_t{1} << 28;

// Refuses a picture size beyond the layer limit. Each side is below 2^32, so the 64-bit
// product cannot overflow.
inline Status CheckLayerSize(const char* prefix, uint64_t width, uint64_t height) {
  if (width * height > MAX_LAYER_PIXELS) {
    return Status::Error(std::string(prefix) + "image too large: " + std::to_string(width) + "x" +
                         std::to_string(height));
  }
  return Status::Ok();
}

}  // namespace tessellor::imaging
