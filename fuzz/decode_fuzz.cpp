// Feeds arbitrary bytes to the layer decoders (PNG and GIF by content, and PNG only).
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  tessellor::imaging::Picture picture;
  if (tessellor::imaging::DecodeImage(bytes, picture).empty()) {
    // A decoded picture must hold exactly its pixels.
    const size_t pixels = size_t{picture.width} * picture.height * 4;
    if ((picture.wide ? picture.rgba16.size() : picture.rgba8.size()) != pixels) __builtin_trap();
  }
  tessellor::imaging::Picture png;
  (void)tessellor::imaging::DecodePng(bytes, png);
  return 0;
}
