// GIF fixtures through giflib's encoder, and reading back through giflib's DGifSlurp.
#include "support/gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tessellor::test_support {
namespace {

// EncodeGifFixture hands its `out` vector to EGifOpen as the user pointer, so the vector must
// outlive the handle. Returning the full length tells giflib that the write succeeded.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Borrows the bytes, so the caller's buffer must live until decoding ends. `at` never passes the
// end, which keeps the subtraction in ReadFromMemory from wrapping.
struct MemoryReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// A request past the end is cut short: with 3 bytes left, asking for 8 returns 3, and the next
// call returns 0. giflib takes the short count as a read error, so a truncated file ends in an
// error.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), reader->bytes.size() - reader->at);
  if (n > 0) std::memcpy(buffer, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

}  // namespace

std::vector<uint8_t> EncodeGifFixture(const GifSpec& spec) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteToVector, &err);
  if (gif == nullptr) throw std::runtime_error(GifErrorString(err));
  // The message is built before closing, because EGifCloseFile frees `gif` and its error code with
  // it.
  auto check = [&](int status, const char* step) {
    if (status != GIF_OK) {
      std::string text = std::string(step) + ": " + GifErrorString(gif->Error);
      EGifCloseFile(gif, &err);
      throw std::runtime_error(text);
    }
  };
  // A colour table of a power-of-two size, padded with black.
  auto make_map = [](const std::vector<std::array<uint8_t, 3>>& colours) -> ColorMapObject* {
    if (colours.empty()) return nullptr;
    // giflib makes colour maps only in power-of-two sizes. Three colours give 4 entries, the last
    // one black; growth stops at 256, the most a GIF table can hold.
    int size = 2;
    while (size < static_cast<int>(colours.size()) && size < 256) size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size() && i < entries.size(); ++i) {
      entries[i] = {colours[i][0], colours[i][1], colours[i][2]};
    }
    return GifMakeMapObject(size, entries.data());
  };
  // Must come before the screen descriptor, since giflib writes the version signature together
  // with it.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = make_map(spec.global_colours);
  int global_bits = global != nullptr ? global->BitsPerPixel : 8;
  int status =
      EGifPutScreenDesc(gif, spec.width, spec.height, global_bits, spec.background_index, global);
  // giflib keeps its own copy of the map, so this one is released before `check` can throw. A null
  // map is accepted.
  GifFreeMapObject(global);
  check(status, "screen");
  if (spec.loop_count) {
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop");
    check(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), "loop");
    // A sub-block id of 1, then the count with its low byte first: 300 is 0x012C and gives 1,
    // 0x2C, 0x01.
    const uint8_t loop[3] = {1, static_cast<uint8_t>(*spec.loop_count & 0xFF),
                             static_cast<uint8_t>(*spec.loop_count >> 8)};
    check(EGifPutExtensionBlock(gif, 3, loop), "loop");
    check(EGifPutExtensionTrailer(gif), "loop");
  }
  for (const GifFrameSpec& frame : spec.frames) {
    // Index 0 is a valid transparent colour, hence the test against -1 and not against zero. The
    // block has to precede the image descriptor, as it applies to the next image.
    if (frame.graphic_control || frame.transparent_index >= 0 || frame.delay != 0 ||
        frame.disposal != 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = frame.disposal;
      gcb.UserInputFlag = false;
      gcb.DelayTime = frame.delay;
      gcb.TransparentColor =
          frame.transparent_index >= 0 ? frame.transparent_index : NO_TRANSPARENT_COLOR;
      GifByteType bytes[4];
      size_t n = EGifGCBToExtension(&gcb, bytes);
      check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), bytes), "gce");
    }
    ColorMapObject* local = make_map(frame.colours);
    status = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                              frame.interlaced, local);
    GifFreeMapObject(local);
    check(status, "image");
    // Checked before the row copies below, which would read past a short vector. Widening to
    // size_t keeps large 16-bit sides from overflowing int.
    if (frame.indices.size() != size_t{frame.width} * frame.height) {
      EGifCloseFile(gif, &err);
      throw std::runtime_error("indices do not fill the frame");
    }
    // giflib writes rows in the order given; interlaced frames take the four passes.
    std::vector<int> rows;
    if (frame.interlaced) {
      for (int pass = 0; pass < 4; ++pass) {
        // For a height of 10 the passes yield rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so each
        // row is written once.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    }
    // EGifPutLine takes a writable buffer and may mask its values, so each row is copied out of
    // the const spec.
    std::vector<GifPixelType> line(frame.width);
    for (int y : rows) {
      std::copy_n(frame.indices.begin() + static_cast<ptrdiff_t>(y) * frame.width, frame.width,
                  line.begin());
      check(EGifPutLine(gif, line.data(), frame.width), "line");
    }
  }
  // Closing writes the GIF trailer, so `out` is complete only after this succeeds. The handle is
  // gone by then, and the error comes from `err`.
  if (EGifCloseFile(gif, &err) != GIF_OK) throw std::runtime_error(GifErrorString(err));
  return out;
}

GifImage ReadGifBytes(std::span<const uint8_t> bytes) {
  GifImage image;
  // Read from the raw bytes, so the version is filled in even when decoding fails later. Input
  // under 6 bytes leaves it empty.
  if (bytes.size() >= 6) image.version.assign(reinterpret_cast<const char*>(bytes.data()), 6);

  MemoryReader reader{bytes};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
  if (gif == nullptr) {
    image.error = GifErrorString(err);
    return image;
  }
  // Closes the handle on every return below. That frees giflib's tables and rasters, which is why
  // the results are copied into `image`.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  if (DGifSlurp(gif) != GIF_OK) {
    image.error = GifErrorString(gif->Error);
    return image;
  }
  auto colours = [](const ColorMapObject* map) {
    std::vector<std::array<uint8_t, 3>> out;
    if (map == nullptr) return out;
    for (int i = 0; i < map->ColorCount; ++i) {
      out.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    return out;
  };
  auto extensions = [](const ExtensionBlock* blocks, int count) {
    std::vector<GifExtension> out;
    for (int i = 0; i < count; ++i) {
      out.push_back({blocks[i].Function,
                     std::vector<uint8_t>(blocks[i].Bytes, blocks[i].Bytes + blocks[i].ByteCount)});
    }
    return out;
  };
  image.width = gif->SWidth;
  image.height = gif->SHeight;
  image.background_index = gif->SBackGroundColor;
  image.global_colours = colours(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    GifFrame frame;
    frame.left = saved.ImageDesc.Left;
    frame.top = saved.ImageDesc.Top;
    frame.width = saved.ImageDesc.Width;
    frame.height = saved.ImageDesc.Height;
    frame.interlaced = saved.ImageDesc.Interlace;
    frame.local_colours = colours(saved.ImageDesc.ColorMap);
    // Negative sides are clamped first, as converting them to size_t would give a huge count.
    size_t pixels = size_t(std::max(frame.width, 0)) * size_t(std::max(frame.height, 0));
    if (saved.RasterBits != nullptr)
      frame.indices.assign(saved.RasterBits, saved.RasterBits + pixels);
    frame.extensions = extensions(saved.ExtensionBlocks, saved.ExtensionBlockCount);
    for (size_t e = 0; e < frame.extensions.size(); ++e) {
      const GifExtension& ext = frame.extensions[e];
      if (ext.function == GRAPHICS_EXT_FUNC_CODE && ext.bytes.size() == 4) {
        frame.has_graphic_control = true;
        // The first byte is packed: 0x09 gives disposal 2 from bits 2 to 4 and a set transparency
        // flag from bit 0. The delay is low byte first.
        frame.disposal = (ext.bytes[0] >> 2) & 7;
        frame.delay = ext.bytes[1] | ext.bytes[2] << 8;
        frame.transparent_index = (ext.bytes[0] & 1) != 0 ? ext.bytes[3] : -1;
      }
      static constexpr char kNetscape[] = "NETSCAPE2.0";
      // The size test comes first so that the comparison stays within the 11 letters. The loop
      // data sits in the following entry, because giflib stores each sub-block separately.
      if (ext.function == APPLICATION_EXT_FUNC_CODE && ext.bytes.size() == 11 &&
          std::equal(ext.bytes.begin(), ext.bytes.end(), kNetscape) &&
          e + 1 < frame.extensions.size()) {
        const GifExtension& data = frame.extensions[e + 1];
        if (data.function == CONTINUE_EXT_FUNC_CODE && data.bytes.size() == 3 &&
            data.bytes[0] == 1) {
          image.loop_count = data.bytes[1] | data.bytes[2] << 8;
        }
      }
    }
    image.frames.push_back(std::move(frame));
  }
  // giflib attaches extensions to the image that follows them; those with no image after them are
  // held by the file handle.
  image.trailing_extensions = extensions(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  return image;
}

// A file that can't be opened is reported through `error`, like a decoding failure, so callers
// have one field to test.
GifImage ReadGif(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    GifImage image;
    image.error = "cannot open " + path;
    return image;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  return ReadGifBytes(bytes);
}

}  // namespace tessellor::test_support
