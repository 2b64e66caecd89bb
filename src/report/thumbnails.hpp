// Thumbnails of the artworks: decoded once through the program's own PNG decoder, scaled
// down with an area-averaging box filter in linear light, laid over a neutral
// checkerboard, and the contact sheet that tiles them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "imaging/decode.hpp"
#include "imaging/picture.hpp"

namespace tessellor::report {

// An opaque picture, 8-bit RGBA, rows top to bottom.
struct Thumbnail {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes a PNG to straight 8-bit RGBA with libspng; a failure holds the reason. Pictures
// beyond the program's canvas limit are refused.
Status DecodeArtwork(std::span<const uint8_t> bytes, Thumbnail& picture);

// Buffers one thread reuses from one artwork to the next: megabytes each, so memory stays
// flat in the collection's size and no page is faulted in twice.
struct ThumbnailScratch {
  imaging::DecodeScratch decode;
  imaging::Picture picture;
  std::vector<uint64_t> sums;
};

// The thumbnail of a PNG still, as MakeThumbnail makes it, decoded once by the program's
// fast PNG path (libspng for the kinds it leaves). Pictures beyond the canvas limit and
// damaged files are refused, the reason starting "png: ".
Status ThumbnailOfPng(std::span<const uint8_t> bytes, uint32_t box, ThumbnailScratch& scratch,
                      Thumbnail& thumbnail);

// The size that fits `width` x `height` into a `box` x `box` square keeping the aspect
// ratio; pictures smaller than the box keep their size (never scaled up). Each side is at
// least 1.
void FitInBox(uint32_t width, uint32_t height, uint32_t box, uint32_t& fit_width,
              uint32_t& fit_height);

// The checkerboard shade at (x, y): light and dark squares of 8 pixels.
uint8_t CheckerShade(uint32_t x, uint32_t y);

// `picture` (straight RGBA) scaled to fit in `box` with an area-averaging filter that
// weighs colours by their alpha, then drawn over the checkerboard: always opaque. Each
// source pixel counts wholly in the thumbnail pixel its column and row fall in (source
// column x in thumbnail column x * fit width / width), so every pixel is read once and
// thin lines fade instead of vanishing.
Thumbnail MakeThumbnail(const Thumbnail& picture, uint32_t box);

// Gap between the cells of a contact sheet, and its background shade.
inline constexpr uint32_t kSheetGap = 4;
inline constexpr uint8_t kSheetBackground = 48;

// Columns of the near-square grid of `count` cells: the ceiling of the square root.
uint32_t SheetColumns(size_t count);

// Pixels of the contact sheet of `count` thumbnails of `box`.
uint64_t SheetPixels(size_t count, uint32_t box);

// The contact sheet: `thumbnails` left to right, top to bottom, each centred in a
// `box` x `box` cell; cells and border separated by kSheetGap pixels of background.
imaging::Canvas ContactSheet(const std::vector<Thumbnail>& thumbnails, uint32_t box);

}  // namespace tessellor::report
