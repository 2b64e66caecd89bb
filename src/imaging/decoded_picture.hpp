// What every layer decoder does to the picture it fills: starting it afresh, sizing its
// buffers without exceptions, and setting its opaque flag from the finished pixels.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "imaging/picture.hpp"

namespace tessellor::imaging {

// Resizes without letting an allocation failure escape as an exception.
template <typename T>
bool TryResize(std::vector<T>& buffer, size_t count) {
  try {
    buffer.clear();
    buffer.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The same for a buffer the caller then writes whole: the bytes already there are kept
// instead of zeroed, sparing a pass over memory that is about to be overwritten (a reused
// buffer of a large picture is tens of megabytes).
template <typename T>
bool TryResizeForOverwrite(std::vector<T>& buffer, size_t count) {
  try {
    buffer.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Starts a new picture in `picture`. Its buffers keep their memory: a caller decoding
// one file after another into the same picture saves a fresh allocation every time.
void StartPicture(Picture& picture, SourceFormat format, uint32_t width, uint32_t height);

// Set `picture.opaque` from the alpha of every pixel of rgba8, or of rgba16.
void SetOpaque8(Picture& picture);
void SetOpaque16(Picture& picture);

}  // namespace tessellor::imaging
