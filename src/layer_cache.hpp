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
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/picture.hpp"
#include "status.hpp"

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

 private:
  struct Entry {
    std::string key;
    FileIdentity identity;
    std::shared_ptr<const Value> value;
    uint64_t bytes = 0;
  };
  std::mutex mutex_;
  uint64_t capacity_;
  uint64_t used_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

enum class LoadFailure { kNone, kOpen, kRead };

struct LoadedLayer {
  LoadFailure failure = LoadFailure::kNone;
  Status status;  // a failure holds the system's or the decoder's text
  FileIdentity identity;
  std::shared_ptr<const imaging::Picture> picture;
};

// Opens `path` and returns its decoded picture, from memory when the same file was
// decoded before. The file is closed again as soon as its bytes are read (or found
// unchanged), so a thread holds at most one layer file open however many layers an
// artwork has. With `png_only` a file that is not a PNG is a read failure, as the
// animated writer requires.
// With `whole`, the file is decoded afresh into *whole, as the file holds it (not trimmed),
// and nothing is remembered; `picture` of the result stays empty.
LoadedLayer LoadLayer(const std::string& path, bool png_only, imaging::Picture* whole = nullptr);

// Bytes of decoded pictures kept in memory at most. Pictures are kept trimmed to their
// visible stretches, so a typical layer set's upper layers take a fraction of their
// full size and most of this goes to opaque backgrounds. A small bound fills within the
// first few artworks, so a run's memory does not keep growing as more of the catalogue
// gets drawn; a larger one saves few decodes at 1000 px and costs memory in every run.
inline constexpr uint64_t PICTURE_CACHE_BYTES = uint64_t{32} << 20;
// Bytes of finished animation frames (compressed image data) kept in memory at most.
inline constexpr uint64_t FRAME_CACHE_BYTES = uint64_t{64} << 20;

// Finished, compressed animation frames, keyed by layer file, mask and canvas size.
BoundedCache<std::vector<uint8_t>>& FrameCache();

}  // namespace tessellor
