// Loading layer files for the writers, with a bounded memory of decoded pictures and of
// finished animation frames. A remembered result is used only while the file is provably
// the same one: it is opened for every use and its device, inode, size and modification
// time must be unchanged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.hpp"
#include "imaging/animation.hpp"
#include "imaging/decode.hpp"
#include "imaging/picture.hpp"
#include "imaging/timeline.hpp"

namespace tessellor {

// What identifies the contents of an open layer file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A least-recently-used map from text keys to shared immutable values, bounded by the
// sum of the values' byte sizes. Safe to use from several threads.
template <typename Value>
class BoundedCache {
 public:
  explicit BoundedCache(uint64_t capacity_bytes) : capacity_(capacity_bytes) {}

  std::shared_ptr<const Value> Find(const std::string& key, const FileIdentity& identity);
  void Insert(const std::string& key, const FileIdentity& identity,
              std::shared_ptr<const Value> value, uint64_t bytes);
  // Inserts only when the value fits beside everything already held, pushing nothing out;
  // false when it does not fit.
  bool InsertIntoFreeRoom(const std::string& key, const FileIdentity& identity,
                          std::shared_ptr<const Value> value, uint64_t bytes);

 private:
  struct Entry {
    std::string key;
    FileIdentity identity;
    std::shared_ptr<const Value> value;
    uint64_t bytes = 0;
  };
  // Stores under the lock held by the caller, after removing an older entry of the key.
  void Store(const std::string& key, const FileIdentity& identity,
             std::shared_ptr<const Value> value, uint64_t bytes);
  std::mutex mutex_;
  uint64_t capacity_;
  uint64_t used_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

// An animated element decoded for drawing: its frames trimmed as still pictures are, and
// its loop.
struct AnimatedLayer {
  imaging::AnimationKind kind = imaging::AnimationKind::kNone;
  imaging::ElementLoop loop;
  std::vector<imaging::Picture> frames;
};

// The default budget of finished animation frames (compressed image data). They are
// small beside decoded pictures: a frame of a 1000 px canvas takes tens of kB.
inline constexpr uint64_t FRAME_MEMORY_BYTES = uint64_t{64} << 20;

// Decoded layer pictures and finished animation frames kept for reuse, each kind bounded
// by its own byte budget. One per run, shared by every render thread.
class LayerMemory {
 public:
  explicit LayerMemory(uint64_t picture_bytes, uint64_t frame_bytes = FRAME_MEMORY_BYTES,
                       uint64_t animated_bytes = 0)
      : pictures_(picture_bytes), frames_(frame_bytes), animated_(animated_bytes) {}
  LayerMemory(const LayerMemory&) = delete;
  LayerMemory& operator=(const LayerMemory&) = delete;

  // Trimmed pictures, keyed by layer file path.
  BoundedCache<imaging::Picture>& Pictures() { return pictures_; }
  // Compressed animation frames, keyed by layer file, mask and canvas size.
  BoundedCache<std::vector<uint8_t>>& Frames() { return frames_; }
  // Decoded animated elements, keyed by element path.
  BoundedCache<AnimatedLayer>& Animated() { return animated_; }

 private:
  BoundedCache<imaging::Picture> pictures_;
  BoundedCache<std::vector<uint8_t>> frames_;
  BoundedCache<AnimatedLayer> animated_;
};

// Buffers LoadLayer reuses from one file to the next on one thread: the file's bytes, the
// whole decoded picture before trimming and the decoder's own buffers.
struct LayerScratch {
  std::vector<uint8_t> file_bytes;
  imaging::Picture decoded;
  imaging::DecodeScratch decode;
};

enum class LoadFailure { kNone, kOpen, kRead };

struct LoadedLayer {
  LoadFailure failure = LoadFailure::kNone;
  Status status;  // a failure holds the system's or the decoder's text
  FileIdentity identity;
  std::shared_ptr<const imaging::Picture> picture;
};

// Opens `path` and returns its decoded picture, trimmed, from `memory` when the same file
// was decoded before (and remembered there when it was not). The file is closed again as
// soon as its bytes are read (or found unchanged), so a thread holds at most one layer file
// open however many layers an artwork has. With `png_only` a file that is not a PNG is a
// read failure, as the animated writer requires.
LoadedLayer LoadLayer(const std::string& path, bool png_only, LayerMemory& memory,
                      LayerScratch& scratch);

// What an element is drawn from when the artworks are animated: the still picture as
// LoadLayer gives it, or the animated element's frames.
struct LoadedElement {
  LoadedLayer layer;  // failure, identity and, for a still, the picture
  std::shared_ptr<const AnimatedLayer> animated;
};

// How animated elements are read: the artwork's canvas they are cut to, the timeline's
// frames a second (the pace of a frame folder) and the decoder's limits.
struct AnimationReading {
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  uint32_t fps = 25;
  imaging::AnimationLimits limits;
};

// LoadLayer for an animated collection: an animated GIF, APNG or WebP, or a folder of
// frames, gives its frames (remembered in `memory` like pictures); any other file is
// decoded exactly as LoadLayer decodes it. A frame folder is identified by the folder and
// every frame file in it, so a changed frame is never taken from memory.
// With `decode_stills` false a still is only told apart, not decoded (no picture).
LoadedElement LoadElement(const std::string& path, const AnimationReading& reading,
                          LayerMemory& memory, LayerScratch& scratch, bool decode_stills = true);

// Decodes `path` into `memory` ahead of its first use, unless it is there already. The
// picture is kept only when it fits the memory's free room: nothing remembered is pushed
// out for it. False when it did not fit. A file that cannot be read or decoded is passed
// over quietly; the artwork that draws it reports the failure at its turn.
bool PrefetchLayer(const std::string& path, LayerMemory& memory, LayerScratch& scratch);

// The same without any memory: the file is decoded afresh. With `whole`, the picture is
// decoded into *whole as the file holds it (not trimmed) and `picture` of the result stays
// empty.
LoadedLayer LoadLayer(const std::string& path, bool png_only, imaging::Picture* whole = nullptr);

// The default share of physical memory given to decoded layer pictures: an eighth, so a
// 4 GB machine keeps 512 MiB of layers beside the artworks in flight (the render memory
// budget), and a run on a larger one decodes each layer file once.
inline constexpr uint64_t LAYER_MEMORY_SHARE = 8;

// A whole number of MiB above 0, as TESSELLOR_RENDER_MEMORY and TESSELLOR_LAYER_MEMORY
// take it, in bytes.
std::optional<uint64_t> ParseMebibytes(std::string_view text);

// Bytes of physical memory, or 0 when the system does not tell.
uint64_t PhysicalMemory();

// The bytes a memory setting gives: the variable's MiB when it is set, otherwise
// `otherwise`. A bad value is the failure, its whole console line's text.
Result<uint64_t> MemorySetting(const char* variable, uint64_t otherwise);

// The memory decoded layer pictures may take: TESSELLOR_LAYER_MEMORY MiB when set,
// otherwise an eighth of physical memory (256 MiB when unknown).
Result<uint64_t> LayerMemoryBudget();

}  // namespace tessellor
