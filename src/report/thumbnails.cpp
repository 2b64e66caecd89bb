// Thumbnails and the contact sheet. Scaling is stb_image_resize's box filter, which
// averages the source area under each thumbnail pixel, in linear light (sRGB decoded) and
// weighted by alpha, so thin lines fade instead of vanishing and transparent edges do not
// darken.
#include "report/thumbnails.hpp"

#include <spng.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/constants.hpp"

namespace tessellor::report {

Status DecodeArtwork(std::span<const uint8_t> bytes, Thumbnail& picture) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context) return Status::Error("png: out of memory");
  spng_ctx* ctx = context.get();
  const auto failure = [](int status) {
    return Status::Error(std::string("png: ") + spng_strerror(status));
  };
  int status = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(ctx, &header);
  if (status != 0) return failure(status);
  if (uint64_t{header.width} * header.height > MAX_CANVAS_PIXELS) {
    return Status::Error("png: the picture is larger than " + std::to_string(MAX_CANVAS_PIXELS) +
                         " pixels");
  }
  size_t size = 0;
  status = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (status != 0) return failure(status);
  picture.width = header.width;
  picture.height = header.height;
  picture.rgba.resize(size);
  status = spng_decode_image(ctx, picture.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (status != 0) return failure(status);
  return Status::Ok();
}

void FitInBox(uint32_t width, uint32_t height, uint32_t box, uint32_t& fit_width,
              uint32_t& fit_height) {
  fit_width = width;
  fit_height = height;
  if (width <= box && height <= box) return;
  const double scale = static_cast<double>(box) / std::max(width, height);
  fit_width = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(width * scale)), 1, box);
  fit_height = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(height * scale)), 1, box);
}

uint8_t CheckerShade(uint32_t x, uint32_t y) { return ((x / 8 + y / 8) % 2 == 0) ? 236 : 200; }

Thumbnail MakeThumbnail(const Thumbnail& picture, uint32_t box) {
  Thumbnail thumbnail;
  FitInBox(picture.width, picture.height, box, thumbnail.width, thumbnail.height);
  thumbnail.rgba.resize(size_t{thumbnail.width} * thumbnail.height * 4);
  if (thumbnail.width == picture.width && thumbnail.height == picture.height) {
    thumbnail.rgba = picture.rgba;
  } else {
    stbir_resize_uint8_generic(picture.rgba.data(), static_cast<int>(picture.width),
                               static_cast<int>(picture.height), 0, thumbnail.rgba.data(),
                               static_cast<int>(thumbnail.width),
                               static_cast<int>(thumbnail.height), 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_BOX, STBIR_COLORSPACE_SRGB, nullptr);
  }
  // Over the checkerboard, so transparent parts show as such on any page or viewer.
  for (uint32_t y = 0; y < thumbnail.height; ++y) {
    for (uint32_t x = 0; x < thumbnail.width; ++x) {
      uint8_t* pixel = &thumbnail.rgba[(size_t{y} * thumbnail.width + x) * 4];
      const uint32_t alpha = pixel[3];
      if (alpha == 255) continue;
      const uint32_t shade = CheckerShade(x, y);
      for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + shade * (255 - alpha) + 127) / 255);
      }
      pixel[3] = 255;
    }
  }
  return thumbnail;
}

uint32_t SheetColumns(size_t count) {
  uint32_t columns = static_cast<uint32_t>(std::sqrt(static_cast<double>(count)));
  while (uint64_t{columns} * columns < count) ++columns;
  return std::max<uint32_t>(columns, 1);
}

uint64_t SheetPixels(size_t count, uint32_t box) {
  const uint64_t columns = SheetColumns(count);
  const uint64_t rows = std::max<uint64_t>((count + columns - 1) / columns, 1);
  const uint64_t cell = uint64_t{box} + kSheetGap;
  return (columns * cell + kSheetGap) * (rows * cell + kSheetGap);
}

imaging::Canvas ContactSheet(const std::vector<Thumbnail>& thumbnails, uint32_t box) {
  const uint32_t columns = SheetColumns(thumbnails.size());
  const uint32_t rows =
      std::max<uint32_t>(static_cast<uint32_t>((thumbnails.size() + columns - 1) / columns), 1);
  const uint32_t cell = box + kSheetGap;
  imaging::Canvas sheet;
  sheet.width = columns * cell + kSheetGap;
  sheet.height = rows * cell + kSheetGap;
  sheet.rgba.assign(size_t{sheet.width} * sheet.height * 4, kSheetBackground);
  for (size_t i = 3; i < sheet.rgba.size(); i += 4) sheet.rgba[i] = 255;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const Thumbnail& thumbnail = thumbnails[i];
    const uint32_t left = kSheetGap + static_cast<uint32_t>(i % columns) * cell +
                          (box - std::min(box, thumbnail.width)) / 2;
    const uint32_t top = kSheetGap + static_cast<uint32_t>(i / columns) * cell +
                         (box - std::min(box, thumbnail.height)) / 2;
    for (uint32_t y = 0; y < thumbnail.height; ++y) {
      std::copy_n(&thumbnail.rgba[size_t{y} * thumbnail.width * 4], size_t{thumbnail.width} * 4,
                  &sheet.rgba[((size_t{top} + y) * sheet.width + left) * 4]);
    }
  }
  return sheet;
}

}  // namespace tessellor::report
