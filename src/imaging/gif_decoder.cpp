// The GIF layer decoder. giflib reads the records from memory; the first image descriptor
// ends the walk, and only the graphic control extension before it is looked at. The image
// size is checked against the layer limits, and against the data left in the file, before
// the pixels are allocated.
#include "imaging/gif_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoded_picture.hpp"
#include "imaging/gif_source.hpp"
#include "imaging/limits.hpp"

namespace tessellor::imaging {
namespace {

constexpr const char* kGifDataTooShort = "gif: image data too short for the image size";

// Call it right after giflib has reported an image descriptor record. `transparent` is a palette
// index or NO_TRANSPARENT_COLOR. Failures up to the colour table check leave the picture
// untouched; later ones may leave it partly filled.
Status ReadGifFirstImage(GifFileType* gif, int transparent, Picture& picture) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GifError(gif->Error);
  const GifImageDesc& desc = gif->Image;
  // Negative sides have to go first, because the casts below would turn them into huge unsigned
  // numbers.
  if (desc.Width < 0 || desc.Height < 0) return Status::Error("gif: invalid image size");
  Status status = CheckLayerSize("gif: ", static_cast<uint64_t>(desc.Width),
                                 static_cast<uint64_t>(desc.Height));
  if (!status.ok()) return status;
  // Everything after the descriptor is all the image data there can be.
  const auto* source = static_cast<const GifSource*>(gif->UserData);
  // The min keeps the unsigned subtraction from wrapping if the position is past the end. A
  // 1000-byte file read up to 200 leaves 800.
  const uint64_t data_bytes = source->bytes.size() - std::min(source->pos, source->bytes.size());
  // An upper bound only, since block lengths and later records are counted as image data too. With
  // 800 bytes left, up to 816 * kMaxLzwPixelsPerByte pixels pass; the 16 is slack for tiny images.
  if (uint64_t{static_cast<uint32_t>(desc.Width)} * static_cast<uint32_t>(desc.Height) >
      (data_bytes + 16) * kMaxLzwPixelsPerByte) {
    return Status::Error(kGifDataTooShort);
  }
  const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) return Status::Error("gif: no color table");
  const int color_count = std::clamp(colors->ColorCount, 0, 256);

  StartPicture(picture, SourceFormat::kGif, static_cast<uint32_t>(desc.Width),
               static_cast<uint32_t>(desc.Height));
  // Set after StartPicture, which resets both offsets to 0.
  picture.x0 = desc.Left;
  picture.y0 = desc.Top;
  const uint32_t width = picture.width;
  const uint32_t height = picture.height;
  std::vector<uint8_t> line;
  if (!TryResize(picture.rgba8, size_t{width} * height * 4) || !TryResize(line, width)) {
    return Status::Error("gif: out of memory");
  }
  // An empty picture has no pixel that is not opaque, the same answer SetOpaque8 gives for an
  // empty buffer. Returning here also keeps giflib from being asked for rows of no pixels.
  if (width == 0 || height == 0) {
    picture.opaque = true;
    return Status::Ok();
  }

  // An interlaced image stores its rows in four passes; y is the row's final place, so each is
  // written straight to where it belongs.
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t start = desc.Interlace ? kGifInterlaceStart[pass] : 0;
    const uint32_t step = desc.Interlace ? kGifInterlaceStep[pass] : 1;
    for (uint32_t y = start; y < height; y += step) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
        return GifError(gif->Error);
      }
      uint8_t* out = picture.rgba8.data() + size_t{y} * width * 4;
      for (uint32_t x = 0; x < width; ++x, out += 4) {
        const int index = line[x];
        // Tested before the range, so a transparent index outside the colour table is accepted.
        // The colour is zeroed along with the alpha, so the table's colour for that index does not
        // survive in the pixel.
        if (index == transparent) {
          out[0] = out[1] = out[2] = out[3] = 0;
        } else if (index < color_count) {
          out[0] = colors->Colors[index].Red;
          out[1] = colors->Colors[index].Green;
          out[2] = colors->Colors[index].Blue;
          out[3] = 255;
        } else {
          return Status::Error("gif: pixel index out of range of the color table");
        }
      }
    }
  }
  // Needs every row in place, as it combines the alpha of all pixels; a single transparent one
  // leaves the flag false.
  SetOpaque8(picture);
  return Status::Ok();
}

}  // namespace

Status DecodeGif(std::span<const uint8_t> bytes, Picture& picture) {
  // Must outlive the handle, which reads through a pointer to it; declared first, it is destroyed
  // last.
  GifSource source{bytes, 0};
  int error_code = 0;
  GifHandle gif(DGifOpen(&source, ReadGifBytes, &error_code));
  if (!gif) return GifError(error_code);
  // The transparent index of the graphic control extension seen last before the image.
  int transparent = NO_TRANSPARENT_COLOR;
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return GifError(gif->Error);
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        // Returns with the first image, so later frames and a missing trailer have no effect on
        // the result.
        return ReadGifFirstImage(gif.get(), transparent, picture);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifError(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_ERROR) {
            return Status::Error("gif: invalid graphic control extension");
          }
          // Assigned even when the extension names no transparent colour: giflib then gives
          // NO_TRANSPARENT_COLOR, which cancels an earlier extension's index.
          transparent = gcb.TransparentColor;
        }
        // Runs to the null block at the extension's terminator, so that the next read starts on a
        // record.
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifError(gif->Error);
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return Status::Error("gif: no image in file");
      default:
        return Status::Error("gif: unexpected block");
    }
  }
}

}  // namespace tessellor::imaging
