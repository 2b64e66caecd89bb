// End-to-end test support: a throw-away workspace, running the real tessellor binary in
// it with a given standard input, and reading its pictures back with independent decoders
// (libspng and giflib), never with the program's own writers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::e2e {

// ---------------------------------------------------------------------------------------
// Fixtures written into a workspace.

// A PNG as libspng encodes it: `data` holds the rows in the PNG's own layout for the
// colour type and depth (no filter bytes; 16-bit samples in host byte order, as libspng's
// encoder takes them), like SPNG_FMT_PNG.
struct PngSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t colour_type = 6;  // 0 grey, 2 RGB, 3 indexed, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  std::vector<uint8_t> data;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE, for colour type 3
  std::vector<uint8_t> trns;                    // raw tRNS payload, when not empty
};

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

// A fresh directory under $TMPDIR (mkdtemp) that is removed with everything in it when
// the object goes out of scope. Paths given to the helpers are relative to it.
class TempWorkspace {
 public:
  TempWorkspace();
  ~TempWorkspace();
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const std::string& dir() const { return dir_; }
  // dir() + "/" + relative.
  std::string Path(const std::string& relative) const;

  // Writes config.json with `json_text` as it stands (no checking: tests send bad files too).
  void WriteConfig(const std::string& json_text) const;
  // Writes any file, creating its parent directories.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // Creates a directory and its parents.
  void MakeDir(const std::string& relative) const;
  // An 8-bit RGBA PNG from width * height * 4 straight (not premultiplied) samples.
  void WritePngRgba8(const std::string& relative, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& rgba) const;
  // A PNG of any colour type, depth and interlace (see PngSpec).
  void WritePng(const std::string& relative, const PngSpec& spec) const;
  void WriteGif(const std::string& relative, const GifSpec& spec) const;

  bool Exists(const std::string& relative) const;
  bool IsDirectory(const std::string& relative) const;
  std::string ReadFile(const std::string& relative) const;
  // Names in a directory, sorted, without "." and "..".
  std::vector<std::string> List(const std::string& relative) const;

 private:
  std::string dir_;
};

// A solid-colour RGBA8 picture, for quick layer files.
std::vector<uint8_t> SolidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a);

// The icons that lead the console lines, each with its two spaces, and the gear of the
// export banners.
namespace icons {
inline const std::string kError = "\xF0\x9F\x92\xA5  ";
inline const std::string kSuccess = "\xE2\x9C\x85  ";
inline const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";
inline const std::string kLoading = "\xE2\x8C\x9B  ";
inline const std::string kGear = "\xE2\x9A\x99\xEF\xB8\x8F  ";
}  // namespace icons

// The DNA id of a clean string, computed here independently: standard Base64 of its SHA-1.
std::string DnaId(const std::string& clean);

// ---------------------------------------------------------------------------------------
// Running the binary.

struct RunResult {
  int exit_code = -1;  // the exit status when the process exited, else -1
  int signal = 0;      // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;  // standard output, as written
  std::string err;  // standard error, as written
};

// Environment changes for a run: a value sets the variable, std::nullopt removes it.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How long a run may take before it is killed and reported as timed out.
inline constexpr int kRunTimeoutSeconds = 120;

// Runs the tessellor binary (TESSELLOR_BINARY) with `args` in `dir`: standard input is
// `stdin_text` followed by end of input, both output streams are captured apart. The
// process is killed after `timeout_seconds` so a hang fails the test instead of blocking.
// NO_COLOR is set unless `env` says otherwise; everything else is inherited.
RunResult Run(const std::string& dir, const std::string& stdin_text, const EnvOverrides& env = {},
              const std::vector<std::string>& args = {}, int timeout_seconds = kRunTimeoutSeconds);
// The same with another program; `program` is a path, not looked up in PATH.
RunResult RunProgram(const std::string& program, const std::string& dir,
                     const std::string& stdin_text, const EnvOverrides& env = {},
                     const std::vector<std::string>& args = {},
                     int timeout_seconds = kRunTimeoutSeconds);

// The lines of a console stream with each "YYYY/MM/DD HH:MM:SS " prefix removed, in order.
// A line without that prefix (or a last line without a line feed) is a test failure
// (ADD_FAILURE) and is returned unchanged.
std::vector<std::string> StripTimestamps(const std::string& stream);
// The lines of a stream split at line feeds; a final line feed does not add an empty line.
std::vector<std::string> Lines(const std::string& stream);

// ---------------------------------------------------------------------------------------
// Reading pictures back.

struct PngChunk {
  std::string type;  // four letters, e.g. "IHDR"
  std::vector<uint8_t> data;
};

struct PngImage {
  std::string error;  // empty when the file decoded; otherwise libspng's message or ours
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  uint8_t interlace = 0;
  std::vector<uint8_t> rgba;      // width * height * 4, decoded to RGBA8 with tRNS applied
  std::vector<PngChunk> chunks;   // every chunk in file order, IHDR to IEND
  std::vector<uint8_t> zlib;      // the IDAT payloads joined: the zlib stream
};

// Decodes with libspng (CRCs checked up to IEND) and walks the chunk list itself.
PngImage ReadPng(const std::string& path);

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
  std::string error;  // empty when the file decoded
  std::string version;  // "GIF87a" or "GIF89a"
  int width = 0, height = 0;
  int background_index = 0;
  std::vector<std::array<uint8_t, 3>> global_colours;
  std::vector<GifFrame> frames;
  std::vector<GifExtension> trailing_extensions;  // blocks after the last frame
  std::optional<int> loop_count;                  // from a NETSCAPE2.0 block, if any
};

// Decodes every frame with giflib (DGifSlurp).
GifImage ReadGif(const std::string& path);

}  // namespace tessellor::e2e
