// Independent GIF handling for tests: giflib reads back what the program wrote and
// encodes fixtures. Nothing here uses the program's own GIF code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessellor::test_support {

// One frame of a GIF fixture. `colours` is the local colour table (empty: none), its size
// padded up to a power of two by the writer.
struct GifFrameSpec {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> colours;
  std::vector<uint8_t> indices;  // width * height colour indices, row by row
  int transparent_index = -1;    // -1: no transparency; a graphic control block is written
  int delay = 0;                 // hundredths of a second
  int disposal = 0;
  bool graphic_control = false;  // write a graphic control block even without the above
  bool interlaced = false;
};

struct GifSpec {
  uint16_t width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> global_colours;  // empty: no global table
  uint8_t background_index = 0;
  std::optional<uint16_t> loop_count;  // NETSCAPE2.0 application block when set
  std::vector<GifFrameSpec> frames;
};

// The GIF89a file for `spec`, encoded by giflib. Throws std::runtime_error when giflib
// refuses the spec.
std::vector<uint8_t> EncodeGifFixture(const GifSpec& spec);

struct GifExtension {
  int function = 0;  // 0xF9 graphic control, 0xFF application, 0xFE comment, 0 continuation
  std::vector<uint8_t> bytes;
};

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<std::array<uint8_t, 3>> local_colours;  // empty when the frame has none
  std::vector<uint8_t> indices;                       // width * height
  std::vector<GifExtension> extensions;               // the blocks just before the frame
  // From the graphic control block, when there is one.
  bool has_graphic_control = false;
  int delay = 0;
  int transparent_index = -1;
  int disposal = 0;
};

struct GifImage {
  std::string error;    // empty when the file decoded
  std::string version;  // "GIF87a" or "GIF89a"
  int width = 0, height = 0;
  int background_index = 0;
  std::vector<std::array<uint8_t, 3>> global_colours;
  std::vector<GifFrame> frames;
  std::vector<GifExtension> trailing_extensions;  // blocks after the last frame
  std::optional<int> loop_count;                  // from a NETSCAPE2.0 block, if any
};

// Decodes every frame with giflib (DGifSlurp).
GifImage ReadGifBytes(std::span<const uint8_t> bytes);
GifImage ReadGif(const std::string& path);

}  // namespace tessellor::test_support
