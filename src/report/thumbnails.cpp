// Thumbnails and the contact sheet. Scaling is a box filter: the average of the source
// pixels under each thumbnail pixel, in linear light (sRGB decoded through a table) and
// weighted by alpha, so thin lines fade instead of vanishing and transparent edges do not
// darken. It reads each source pixel once with integer sums, which matters: a report
// makes a thumbnail of every still of the collection.
#include "report/thumbnails.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "base/constants.hpp"
#include "imaging/png_format.hpp"

namespace tessellor::report {
namespace {

// sRGB samples to linear light in 16 bits, and linear light in 16 bits back to sRGB.
struct LightTables {
  // Indexed by an 8-bit sample; the values span 0 to 65535.
  std::array<uint32_t, 256> linear{};
  // Indexed by a 16-bit linear value, so it needs 65536 entries to cover every average BoxFilter
  // can look up.
  std::vector<uint8_t> srgb;
};

// The tables are built on the first call. Initialisation of a function-local static happens once
// even when several threads arrive together, and the thumbnail workers only read them afterwards.
const LightTables& Tables() {
  static const LightTables tables = [] {
    LightTables made;
    for (int c = 0; c < 256; ++c) {
      const double s = c / 255.0;
      const double l = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
      made.linear[c] = static_cast<uint32_t>(std::lround(l * 65535));
    }
    made.srgb.resize(65536);
    for (int v = 0; v < 65536; ++v) {
      const double l = v / 65535.0;
      // The inverse of the curve above. An even mix of black and white averages to 32768 and comes
      // back as 188, where averaging the samples themselves would give about 128.
      const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      made.srgb[v] = static_cast<uint8_t>(std::clamp<long>(std::lround(s * 255), 0, 255));
    }
    return made;
  }();
  return tables;
}

// `rgba` (straight, `width` x `height`) box-filtered into `out` (`fit_width` x
// `fit_height`, straight RGBA). `sums` is scratch: per thumbnail column the alpha-weighted
// linear colour and the alpha of the thumbnail row being summed.
void BoxFilter(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t fit_width,
               uint32_t fit_height, std::vector<uint64_t>& sums, uint8_t* out) {
  const LightTables& tables = Tables();
  // Neither fitted side may exceed its source side, as FitInBox ensures: then every bin receives
  // at least one column and one row, and the divisor in flush is not zero.
  std::vector<uint32_t> column_bin(width), column_count(fit_width, 0);
  for (uint32_t x = 0; x < width; ++x) {
    // Widened to 64 bits so the product cannot wrap. With 5 columns fitted into 2, the bins are 0,
    // 0, 0, 1, 1 and the counts 3 and 2.
    column_bin[x] = static_cast<uint32_t>(uint64_t{x} * fit_width / width);
    ++column_count[column_bin[x]];
  }
  // Clears what the previous picture left in the reused buffer.
  sums.assign(size_t{fit_width} * 4, 0);
  uint32_t row_count = 0;
  // Writes one finished thumbnail row from the sums, then zeroes them and the row count for the
  // next.
  const auto flush = [&](uint32_t bin) {
    uint8_t* pixel = out + size_t{bin} * fit_width * 4;
    for (uint32_t x = 0; x < fit_width; ++x, pixel += 4) {
      uint64_t* sum = &sums[size_t{x} * 4];
      const uint64_t alpha = sum[3];
      const uint64_t count = uint64_t{column_count[x]} * row_count;
      // Wholly transparent source pixels leave no weight to divide by; the checkerboard later
      // covers this pixel.
      if (alpha == 0) {
        pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
      } else {
        // Dividing by the summed alpha leaves transparent pixels without influence on the colour.
        // No linear value exceeds 65535, so neither does the weighted average, and the index stays
        // inside the table.
        for (int c = 0; c < 3; ++c) pixel[c] = tables.srgb[(sum[c] + alpha / 2) / alpha];
        // Coverage is averaged over all source pixels, transparent ones included: two opaque
        // pixels among six give (510 + 3) / 6 = 85.
        pixel[3] = static_cast<uint8_t>((alpha + count / 2) / count);
      }
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    row_count = 0;
  };
  uint32_t bin = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const auto row_bin = static_cast<uint32_t>(uint64_t{y} * fit_height / height);
    // Bins rise by at most one from row to row, so each thumbnail row is flushed once, in order.
    if (row_bin != bin) {
      flush(bin);
      bin = row_bin;
    }
    ++row_count;
    const uint8_t* pixel = rgba + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x, pixel += 4) {
      uint64_t* sum = &sums[size_t{column_bin[x]} * 4];
      const uint32_t alpha = pixel[3];
      // The product is at most 65535 * 255, which fits in 32 bits; only the running sum needs 64.
      sum[0] += tables.linear[pixel[0]] * alpha;
      sum[1] += tables.linear[pixel[1]] * alpha;
      sum[2] += tables.linear[pixel[2]] * alpha;
      sum[3] += alpha;
    }
  }
  // No later row triggers the flush of the last bin.
  flush(bin);
}

// Lays `thumbnail` over the checkerboard, so transparent parts show as such on any page
// or viewer: always opaque afterwards.
void OverCheckerboard(Thumbnail& thumbnail) {
  for (uint32_t y = 0; y < thumbnail.height; ++y) {
    for (uint32_t x = 0; x < thumbnail.width; ++x) {
      uint8_t* pixel = &thumbnail.rgba[(size_t{y} * thumbnail.width + x) * 4];
      const uint32_t alpha = pixel[3];
      if (alpha == 255) continue;
      const uint32_t shade = CheckerShade(x, y);
      for (int c = 0; c < 3; ++c) {
        // Blends the sRGB samples directly, rounding to nearest. Black at alpha 128 over shade 236
        // gives (0 + 236 * 127 + 127) / 255 = 118.
        pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + shade * (255 - alpha) + 127) / 255);
      }
      pixel[3] = 255;
    }
  }
}

// The thumbnail of straight RGBA8 pixels.
Thumbnail Scaled(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t box,
                 std::vector<uint64_t>& sums) {
  Thumbnail thumbnail;
  FitInBox(width, height, box, thumbnail.width, thumbnail.height);
  // A picture that already fits is copied, which keeps its samples exact instead of passing them
  // through the light tables.
  if (thumbnail.width == width && thumbnail.height == height) {
    thumbnail.rgba.assign(rgba, rgba + size_t{width} * height * 4);
  } else {
    thumbnail.rgba.resize(size_t{thumbnail.width} * thumbnail.height * 4);
    BoxFilter(rgba, width, height, thumbnail.width, thumbnail.height, sums, thumbnail.rgba.data());
  }
  OverCheckerboard(thumbnail);
  return thumbnail;
}

Status TooLarge() {
  return Status::Error("png: the picture is larger than " + std::to_string(MAX_CANVAS_PIXELS) +
                       " pixels");
}

}  // namespace

// The result keeps its transparency, with no checkerboard under it. On failure `picture` may
// already be resized or partly filled, so use it only when the status is ok.
Status DecodeArtwork(std::span<const uint8_t> bytes, Thumbnail& picture) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context) return Status::Error(std::string(imaging::kPngOutOfMemory));
  spng_ctx* ctx = context.get();
  const auto failure = [](int status) {
    return Status::Error(std::string("png: ") + spng_strerror(status));
  };
  int status = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(ctx, &header);
  if (status != 0) return failure(status);
  // Checked on the header alone, before the pixel buffer is allocated.
  if (uint64_t{header.width} * header.height > MAX_CANVAS_PIXELS) return TooLarge();
  size_t size = 0;
  status = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (status != 0) return failure(status);
  picture.width = header.width;
  picture.height = header.height;
  picture.rgba.resize(size);
  // SPNG_DECODE_TRNS applies the tRNS chunk; without it, palette or colour-key transparency would
  // come out opaque.
  status = spng_decode_image(ctx, picture.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (status != 0) return failure(status);
  return Status::Ok();
}

void FitInBox(uint32_t width, uint32_t height, uint32_t box, uint32_t& fit_width,
              uint32_t& fit_height) {
  fit_width = width;
  fit_height = height;
  if (width <= box && height <= box) return;
  // The longer side lands on `box`: 1000 x 30 in a box of 128 becomes 128 x 4. For 1000 x 2 the
  // height rounds to 0, and the clamp raises it to 1.
  const double scale = static_cast<double>(box) / std::max(width, height);
  fit_width = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(width * scale)), 1, box);
  fit_height = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(height * scale)), 1, box);
}

uint8_t CheckerShade(uint32_t x, uint32_t y) { return ((x / 8 + y / 8) % 2 == 0) ? 236 : 200; }

Thumbnail MakeThumbnail(const Thumbnail& picture, uint32_t box) {
  std::vector<uint64_t> sums;
  return Scaled(picture.rgba.data(), picture.width, picture.height, box, sums);
}

Status ThumbnailOfPng(std::span<const uint8_t> bytes, uint32_t box, ThumbnailScratch& scratch,
                      Thumbnail& thumbnail) {
  if (imaging::DetectFormat(bytes) != imaging::ImageFormat::kPng) {
    return Status::Error(std::string(imaging::NOT_A_PNG_ERROR));
  }
  // The header's size, before anything is allocated for it.
  if (bytes.size() >= 24) {
    // PNG integers are big-endian. The signature, chunk length and chunk type take 16 bytes, so
    // the width starts at byte 16 and the height at 20. Shorter input goes on to DecodePng.
    const auto word = [&](size_t at) {
      return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
             uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    if (uint64_t{word(16)} * word(20) > MAX_CANVAS_PIXELS) return TooLarge();
  }
  imaging::Picture& picture = scratch.picture;
  if (Status decoded = imaging::DecodePng(bytes, picture, scratch.decode); !decoded.ok()) {
    return decoded;
  }
  if (picture.wide || !picture.rows.empty()) {
    // 16-bit samples: libspng brings them to 8 bits as before.
    Thumbnail whole;
    // Starts again from the file's bytes, not from what DecodePng left in the scratch picture.
    if (Status decoded = DecodeArtwork(bytes, whole); !decoded.ok()) return decoded;
    thumbnail = MakeThumbnail(whole, box);
    return Status::Ok();
  }
  thumbnail = Scaled(picture.rgba8.data(), picture.width, picture.height, box, scratch.sums);
  return Status::Ok();
}

uint32_t SheetColumns(size_t count) {
  // The root is truncated, then raised until the square holds the count: 10 gives 3, then 4.
  uint32_t columns = static_cast<uint32_t>(std::sqrt(static_cast<double>(count)));
  while (uint64_t{columns} * columns < count) ++columns;
  // An empty sheet still gets one column, since callers divide by this number.
  return std::max<uint32_t>(columns, 1);
}

// Computed in 64 bits so that WriteReport can test the limit before ContactSheet, which works out
// its sides in 32 bits. For 100 thumbnails of 128, each side is 10 * 132 + 4 = 1324.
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
  // The fill also set the alpha bytes to the background shade; this makes the sheet opaque.
  for (size_t i = 3; i < sheet.rgba.size(); i += 4) sheet.rgba[i] = 255;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const Thumbnail& thumbnail = thumbnails[i];
    // A thumbnail 100 wide in a box of 128 is inset by 14, so in the first column it starts at 18.
    // The min keeps the unsigned subtraction from wrapping.
    const uint32_t left = kSheetGap + static_cast<uint32_t>(i % columns) * cell +
                          (box - std::min(box, thumbnail.width)) / 2;
    const uint32_t top = kSheetGap + static_cast<uint32_t>(i / columns) * cell +
                         (box - std::min(box, thumbnail.height)) / 2;
    for (uint32_t y = 0; y < thumbnail.height; ++y) {
      // Whole rows are copied without blending, which relies on thumbnails being opaque and no
      // larger than `box`; a larger one would run over its neighbours or past the buffer.
      std::copy_n(&thumbnail.rgba[size_t{y} * thumbnail.width * 4], size_t{thumbnail.width} * 4,
                  &sheet.rgba[((size_t{top} + y) * sheet.width + left) * 4]);
    }
  }
  return sheet;
}

}  // namespace tessellor::report
