// The GIF layer decoder: giflib reading from memory, first image only.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.hpp"
#include "imaging/picture.hpp"

namespace tessellor::imaging {

// Decodes the first image of a GIF file held in memory into `picture`, at its place on the
// logical screen (x0, y0), colour table entries as RGBA8 and the transparent index of the
// graphic control extension before it as transparent black. Sizes beyond the layer limits,
// image data too short for the image size and indices beyond the colour table are refused
// with a text starting "gif: "; `picture` is then unspecified.
Status DecodeGif(std::span<const uint8_t> bytes, Picture& picture);

}  // namespace tessellor::imaging
