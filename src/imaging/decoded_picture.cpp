// Starting a decoded picture and setting its opaque flag.
#include "imaging/decoded_picture.hpp"

#include <cstring>

namespace tessellor::imaging {

void StartPicture(Picture& picture, SourceFormat format, uint32_t width, uint32_t height) {
  picture.format = format;
  picture.x0 = picture.y0 = 0;
  picture.width = width;
  picture.height = height;
  picture.wide = picture.opaque = false;
  picture.rgba8.clear();
  picture.rgba16.clear();
  picture.rows.clear();
}

__attribute__((noinline)) void SetOpaque8(Picture& picture) {
  // AND of whole pixels, so the loop vectorises; the alpha byte is the high byte.
  const uint8_t* p = picture.rgba8.data();
  const size_t n = picture.rgba8.size() / 4;
  uint32_t all = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    uint32_t word;
    std::memcpy(&word, p + 4 * i, 4);
    all &= word;
  }
  picture.opaque = (all >> 24) == 255;
}

void SetOpaque16(Picture& picture) {
  const uint16_t* p = picture.rgba16.data();
  const size_t n = picture.rgba16.size();
  uint16_t all = 65535;
  for (size_t i = 3; i < n; i += 4) all &= p[i];
  picture.opaque = all == 65535;
}

}  // namespace tessellor::imaging
