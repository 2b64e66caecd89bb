// The animated GIF decoder. A first walk over the records (giflib, image data skipped
// unread) takes every frame's rectangle and graphic control, and checks the logical
// screen, the frame count, each frame's size and that its data is complete, before any
// pixel is decoded or allocated. The second walk decodes the frames one after the other
// onto the composition canvas as browsers show them: the canvas starts transparent; a
// frame's transparent index leaves the pixel below; disposal 2 clears the frame's
// rectangle afterwards and disposal 3 goes back to the canvas before the frame; delays
// of 0 and 1 hundredths count as 10.
#include <string>
#include <vector>

#include "imaging/animation_canvas.hpp"
#include "imaging/decoded_picture.hpp"
#include "imaging/gif_source.hpp"
#include "imaging/limits.hpp"

namespace tessellor::imaging {
namespace {

// One frame as the first walk found it. The second walk looks it up by frame index, so both walks
// must count images alike. The rectangle is in logical screen coordinates and may reach past the
// canvas; DrawGifImage clips it.
struct GifFrameInfo {
  FrameRect rect;
  int disposal = 0;
  // This giflib constant is negative, so without a transparent colour it equals no pixel index,
  // which is 0 to 255.
  int transparent = NO_TRANSPARENT_COLOR;
  uint64_t delay = 0;  // hundredths, as shown
};

// What the first walk leaves for the second. A frame is added only once its data has been read to
// the end, so after an error the list still holds the complete frames before it.
struct GifScan {
  uint32_t screen_width = 0, screen_height = 0;
  uint32_t loop_count = 0;
  std::vector<GifFrameInfo> frames;
};

// Ends in a space so that callers append the rest of the sentence; frames are numbered from 0.
std::string FrameText(size_t index) { return "gif: frame " + std::to_string(index) + " "; }

// Reads the sub-blocks of an extension after its first; the loop count of a NETSCAPE2.0
// (or ANIMEXTS1.0) application extension goes to `scan`.
Status SkipExtension(GifFileType* gif, int code, GifByteType* block, GifScan* scan,
                     GraphicsControlBlock* gcb, bool* has_gcb) {
  // giflib hands out a sub-block with its length in block[0] and its data from block[1]. The
  // second walk passes null for gcb, since the first has already taken the controls; a caller that
  // passes gcb must pass has_gcb as well.
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && gcb != nullptr) {
    if (DGifExtensionToGCB(block[0], block + 1, gcb) == GIF_ERROR) {
      return Status::Error("gif: invalid graphic control extension");
    }
    *has_gcb = true;
  }
  // Decided before the loop, which moves block on to the next sub-block. The length test comes
  // first, so the 11-byte comparisons stay inside the sub-block.
  const bool looping = code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
                       (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                        std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
  // giflib sets block to null at the terminator. The loop has to run that far, or the next record
  // read would start in the middle of this extension.
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifError(gif->Error);
    // The loop sub-block holds at least 3 bytes: the id 1, then the count with its low byte first.
    // Bytes 1, 44, 1 give 44 + 256 = 300. A later looping extension overwrites the count.
    if (looping && scan != nullptr && block != nullptr && block[0] >= 3 && block[1] == 1) {
      scan->loop_count = block[2] | (uint32_t{block[3]} << 8);
    }
  }
  return Status::Ok();
}

bool AtEnd(const GifFileType* gif) {
  const auto* source = static_cast<const GifSource*>(gif->UserData);
  return source->pos >= source->bytes.size();
}

// The first walk. Stops after `stop_after` images (0: never).
Status ScanGif(std::span<const uint8_t> bytes, const AnimationLimits& limits, size_t stop_after,
               GifScan& scan) {
  // The source is declared before the handle, so it is destroyed after it; giflib keeps a pointer
  // to it as UserData.
  GifSource source{bytes, 0};
  int error_code = 0;
  GifHandle gif(DGifOpen(&source, ReadGifBytes, &error_code));
  if (!gif) return GifError(error_code);
  scan.screen_width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
  scan.screen_height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
  // The product is formed in 64 bits, so two large sides cannot wrap round to a small number and
  // pass.
  if (uint64_t{scan.screen_width} * scan.screen_height > MAX_LAYER_PIXELS) {
    return Status::Error("gif: logical screen of " + std::to_string(scan.screen_width) + "x" +
                         std::to_string(scan.screen_height) + " is beyond the limit of " +
                         std::to_string(MAX_LAYER_PIXELS) + " pixels");
  }
  // The control is held here from its extension until the image it belongs to; a second one before
  // the same image replaces the first.
  GraphicsControlBlock gcb{};
  bool has_gcb = false;
  while (true) {
    const size_t index = scan.frames.size();
    // Taken before the read, which moves the position. Afterwards, a bad record byte at the very
    // end of the file would look the same as a file that stopped cleanly between records.
    const bool at_end = AtEnd(gif.get());
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      // A file that ends after a whole frame, only its trailer missing, is taken.
      if (at_end && index > 0) return Status::Ok();
      if (gif->Error == D_GIF_ERR_READ_FAILED) {
        return Status::Error("gif: file truncated after frame " + std::to_string(index));
      }
      return GifError(gif->Error);
    }
    if (record == TERMINATE_RECORD_TYPE) {
      if (index == 0) return Status::Error("gif: no image in file");
      return Status::Ok();
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifError(gif->Error);
      Status status = SkipExtension(gif.get(), code, block, &scan, &gcb, &has_gcb);
      if (!status.ok()) return status;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return Status::Error("gif: unexpected block");

    // Tested when a further image turns up, so a file with exactly max_frames images passes.
    if (index >= limits.max_frames) {
      return Status::Error("gif: more than " + std::to_string(limits.max_frames) + " frames");
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      if (gif->Error == D_GIF_ERR_READ_FAILED) {
        return Status::Error(FrameText(index) + "is truncated");
      }
      return GifError(gif->Error);
    }
    const GifImageDesc& desc = gif->Image;
    if (desc.Width < 0 || desc.Height < 0) return Status::Error(FrameText(index) + "has no size");
    const auto width = static_cast<uint64_t>(desc.Width);
    const auto height = static_cast<uint64_t>(desc.Height);
    if (width * height > MAX_LAYER_PIXELS) {
      return Status::Error(FrameText(index) + "of " + std::to_string(width) + "x" +
                           std::to_string(height) + " is beyond the limit of " +
                           std::to_string(MAX_LAYER_PIXELS) + " pixels");
    }
    // A frame's own colour table takes precedence over the global one. DrawGifImage makes the same
    // choice without a null check and relies on this test having passed.
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr || colors->Colors == nullptr) {
      return Status::Error(FrameText(index) + "has no color table");
    }
    // The image data, read block by block without decoding it.
    uint64_t data_bytes = 0;
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
      return Status::Error(FrameText(index) + "is truncated");
    }
    while (block != nullptr) {
      // block[0] is the sub-block's length without the length byte itself, so the sum counts
      // compressed data alone.
      data_bytes += block[0];
      if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
        return Status::Error(FrameText(index) + "is truncated");
      }
    }
    // Refuses a frame whose size its data could not fill even at the highest LZW yield. The 16
    // extra bytes are slack for very small images: 100 data bytes allow 116 * kMaxLzwPixelsPerByte
    // pixels.
    if (width * height > (data_bytes + 16) * kMaxLzwPixelsPerByte) {
      return Status::Error(FrameText(index) + "is truncated: image data too short for its size");
    }
    GifFrameInfo info;
    info.rect = {static_cast<uint64_t>(std::max(desc.Left, 0)),
                 static_cast<uint64_t>(std::max(desc.Top, 0)), width, height};
    // Without a control extension the defaults stand: no disposal, no transparent colour and a
    // delay of 0, which the next step raises to 10.
    if (has_gcb) {
      info.disposal = gcb.DisposalMode;
      info.transparent = gcb.TransparentColor;
      info.delay = static_cast<uint64_t>(std::max(gcb.DelayTime, 0));
    }
    // As browsers show them: 0 and 1 hundredths are 10.
    if (info.delay <= 1) info.delay = 10;
    scan.frames.push_back(info);
    // A graphic control applies to one image only. Without this reset, a later frame that has none
    // would inherit the disposal, transparency and delay of this one.
    has_gcb = false;
    gcb = GraphicsControlBlock{};
    if (stop_after != 0 && scan.frames.size() >= stop_after) return Status::Ok();
  }
}

// Draws the image whose descriptor giflib has just read onto the canvas.
Status DrawGifImage(GifFileType* gif, size_t index, const GifFrameInfo& info,
                    AnimationCanvas& canvas) {
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  // Indices from this count upwards have no colour to read, so the pixel loop compares against it
  // before it touches the table.
  const int color_count = std::clamp(colors->ColorCount, 0, 256);
  const auto width = static_cast<uint32_t>(desc.Width);
  const auto height = static_cast<uint32_t>(desc.Height);
  std::vector<uint8_t> line;
  if (!TryResize(line, width)) return Status::Error("gif: out of memory");
  std::vector<uint8_t>& rgba = canvas.rgba8();
  // Interlaced rows arrive in four passes over the image. With the format's starts and steps, 10
  // rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  const uint32_t passes = desc.Interlace ? 4 : 1;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const uint32_t start = desc.Interlace ? kGifInterlaceStart[pass] : 0;
    const uint32_t step = desc.Interlace ? kGifInterlaceStep[pass] : 1;
    for (uint32_t y = start; y < height; y += step) {
      // Every row is read, even one below the canvas: the LZW data is one continuous stream, and
      // giflib must reach its end before the next record can be read.
      if (width > 0 && DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
        // substr(5) drops the length of "gif: ", which FrameText has already put in front.
        return Status::Error(FrameText(index) +
                             "cannot be decoded: " + GifError(gif->Error).message().substr(5));
      }
      const uint64_t row = info.rect.y + y;
      for (uint32_t x = 0; x < width; ++x) {
        const int value = line[x];
        // Tested before clipping, so a bad index is refused even where it would not be visible.
        // The transparent index may lie outside the table: with 4 colours and transparent 7, a 7
        // is accepted and a 5 is refused.
        if (value >= color_count && value != info.transparent) {
          return Status::Error(FrameText(index) +
                               "has a pixel index out of range of the color table");
        }
        const uint64_t column = info.rect.x + x;
        // The column needs its own test, since one past the right edge would otherwise land at the
        // start of the next row.
        if (value == info.transparent || row >= canvas.height() || column >= canvas.width()) {
          continue;
        }
        uint8_t* out = rgba.data() + (row * canvas.width() + column) * 4;
        out[0] = colors->Colors[value].Red;
        out[1] = colors->Colors[value].Green;
        out[2] = colors->Colors[value].Blue;
        out[3] = 255;
      }
    }
  }
  return Status::Ok();
}

}  // namespace

// Stops at the second complete image, so long files are not read through. The status is dropped on
// purpose: damage after two complete frames does not matter here, while a second frame that is cut
// off leaves the count at 1 and gives false.
bool GifIsAnimated(std::span<const uint8_t> bytes) {
  GifScan scan;
  (void)ScanGif(bytes, AnimationLimits{}, 2, scan);
  return scan.frames.size() >= 2;
}

Result<AnimatedElement> DecodeGifAnimation(std::span<const uint8_t> bytes, uint32_t canvas_width,
                                           uint32_t canvas_height, const AnimationLimits& limits) {
  GifScan scan;
  Status status = ScanGif(bytes, limits, 0, scan);
  if (!status.ok()) return status;
  // The animation is cropped to the top left, not scaled: a screen of 800x600 on a canvas of
  // 500x700 gives 500x600.
  const uint32_t width = std::min(scan.screen_width, canvas_width);
  const uint32_t height = std::min(scan.screen_height, canvas_height);
  status = CheckAnimationSize("gif: ", scan.frames.size(), width, height, false, limits);
  if (!status.ok()) return status;

  AnimatedElement element;
  element.kind = AnimationKind::kGif;
  // GIF delays are in hundredths of a second, so the frames' delays are passed on unconverted.
  element.time_base = 100;
  element.loop_count = scan.loop_count;
  AnimationCanvas canvas;
  if (!canvas.Start(width, height, false)) return Status::Error("gif: out of memory");
  try {
    element.frames.reserve(scan.frames.size());
  } catch (const std::bad_alloc&) {
    return Status::Error("gif: out of memory");
  }

  // giflib reads forwards only, so the second walk opens the file again from its first byte.
  GifSource source{bytes, 0};
  int error_code = 0;
  GifHandle gif(DGifOpen(&source, ReadGifBytes, &error_code));
  if (!gif) return GifError(error_code);
  size_t index = 0;
  // Ends by the count of frames, so the trailer is not read and a file without one, which ScanGif
  // accepts, decodes as well.
  while (index < scan.frames.size()) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return GifError(gif->Error);
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifError(gif->Error);
      // The loop count and controls are already in the scan; this call only moves past the
      // sub-blocks.
      status = SkipExtension(gif.get(), code, block, nullptr, nullptr, nullptr);
      if (!status.ok()) return status;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return Status::Error("gif: unexpected block");
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifError(gif->Error);
    const GifFrameInfo& info = scan.frames[index];
    // The copy must be made before drawing, since disposal 3 returns to the canvas without this
    // frame.
    if (info.disposal == DISPOSE_PREVIOUS && !canvas.Save()) {
      return Status::Error("gif: out of memory");
    }
    status = DrawGifImage(gif.get(), index, info, canvas);
    if (!status.ok()) return status;
    // The frame is emitted before its disposal, which changes only what the next frame is drawn
    // on.
    if (!canvas.Emit(info.delay, element.frames)) return Status::Error("gif: out of memory");
    if (info.disposal == DISPOSE_BACKGROUND) canvas.Clear(info.rect);
    if (info.disposal == DISPOSE_PREVIOUS) canvas.Restore();
    ++index;
  }
  return element;
}

}  // namespace tessellor::imaging
