// Loading layer files with a bounded memory of decoded pictures.
#include "run/layer_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/status.hpp"
#include "base/utilities.hpp"
#include "imaging/decode.hpp"

namespace tessellor {

template <typename Value>
std::shared_ptr<const Value> BoundedCache<Value>::Find(const std::string& key,
                                                       const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  auto entry = found->second;
  if (!(entry->identity == identity)) {
    // The file changed since it was remembered: forget the stale result.
    used_ -= entry->bytes;
    order_.erase(entry);
    index_.erase(found);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, entry);
  return entry->value;
}

template <typename Value>
void BoundedCache<Value>::Store(const std::string& key, const FileIdentity& identity,
                                std::shared_ptr<const Value> value, uint64_t bytes) {
  if (auto found = index_.find(key); found != index_.end()) {
    used_ -= found->second->bytes;
    order_.erase(found->second);
    index_.erase(found);
  }
  order_.push_front(Entry{key, identity, std::move(value), bytes});
  index_[key] = order_.begin();
  used_ += bytes;
}

template <typename Value>
void BoundedCache<Value>::Insert(const std::string& key, const FileIdentity& identity,
                                 std::shared_ptr<const Value> value, uint64_t bytes) {
  if (bytes > capacity_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Store(key, identity, std::move(value), bytes);
  // The new entry is first in the order, and alone it fits: only older ones go.
  while (used_ > capacity_) {
    used_ -= order_.back().bytes;
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}

template <typename Value>
bool BoundedCache<Value>::InsertIntoFreeRoom(const std::string& key, const FileIdentity& identity,
                                             std::shared_ptr<const Value> value, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.count(key) != 0) return true;  // an artwork remembered it meanwhile
  if (bytes > capacity_ - used_) return false;
  Store(key, identity, std::move(value), bytes);
  return true;
}

template class BoundedCache<imaging::Picture>;
template class BoundedCache<std::vector<uint8_t>>;
template class BoundedCache<AnimatedLayer>;

namespace {

// Layer files above this size are refused before reading: no layer picture within the
// decoder's limits needs a file this large.
constexpr off_t MAX_LAYER_FILE_BYTES = off_t{1} << 30;

Status ReadWhole(int fd, off_t size, std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::Error(std::strerror(errno));
    }
    if (got == 0) break;  // the file shrank meanwhile; decode what is there
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return Status::Ok();
}

// Closes a layer file when it goes out of scope, or earlier through Close.
class LayerFile {
 public:
  explicit LayerFile(int fd) : fd_(fd) {}
  LayerFile(const LayerFile&) = delete;
  LayerFile& operator=(const LayerFile&) = delete;
  ~LayerFile() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

namespace {

// Opens `path`, checks it is a regular file and fills `result.identity`; -1 with the failure
// in `result` otherwise.
int OpenLayer(const std::string& path, LoadedLayer& result, off_t& size) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer that never comes; such a
  // file is refused below. For regular files the flag changes nothing.
  int fd = OpenPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.failure = LoadFailure::kOpen;
    result.status = Status::Error(std::strerror(errno));
    return -1;
  }
  struct stat status {};
  const char* refusal = nullptr;
  if (::fstat(fd, &status) != 0) {
    refusal = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    refusal = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    // Pipes, sockets and devices have no size to read up to and may never end.
    refusal = kNotRegularFile.data();
  }
  if (refusal != nullptr) {
    result.failure = LoadFailure::kRead;
    result.status = Status::Error(refusal);
    ::close(fd);
    return -1;
  }
  result.identity =
      FileIdentity{status.st_dev, status.st_ino, status.st_size,
                   int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
  size = status.st_size;
  return fd;
}

// Reads the open layer file whole, closes it and decodes it into `decoded`; the failure
// holds the system's or the decoder's text.
Status ReadAndDecode(LayerFile& file, int fd, off_t size, bool png_only, LayerScratch& scratch,
                     imaging::Picture& decoded) {
  if (size > MAX_LAYER_FILE_BYTES) return Status::Error("layer file is larger than 1 GiB");
  if (Status read = ReadWhole(fd, size, scratch.file_bytes); !read.ok()) return read;
  file.Close();
  return png_only ? imaging::DecodePng(scratch.file_bytes, decoded, scratch.decode)
                  : imaging::DecodeImage(scratch.file_bytes, decoded, scratch.decode);
}

// A result that failed to read or decode the layer file.
LoadedLayer ReadFailure(LoadedLayer result, Status status) {
  result.failure = LoadFailure::kRead;
  result.status = std::move(status);
  return result;
}

// Only the part that can change a drawing is kept: the whole picture may be many times
// larger. The decoded picture is taken, so an opaque one moves in without a copy.
std::shared_ptr<const imaging::Picture> Trimmed(imaging::Picture& decoded) {
  return std::make_shared<const imaging::Picture>(imaging::TrimTransparent(std::move(decoded)));
}

// Sets the result's picture, or refuses a remembered GIF where only PNG is accepted.
LoadedLayer Finish(LoadedLayer result, std::shared_ptr<const imaging::Picture> picture,
                   bool png_only) {
  if (png_only && picture->format != imaging::SourceFormat::kPng) {
    return ReadFailure(std::move(result), Status::Error(std::string(imaging::NOT_A_PNG_ERROR)));
  }
  result.picture = std::move(picture);
  return result;
}

}  // namespace

LoadedLayer LoadLayer(const std::string& path, bool png_only, LayerMemory& memory,
                      LayerScratch& scratch) {
  LoadedLayer result;
  off_t size = 0;
  const int fd = OpenLayer(path, result, size);
  if (fd < 0) return result;
  LayerFile file(fd);
  if (auto picture = memory.Pictures().Find(path, result.identity)) {
    file.Close();
    return Finish(std::move(result), std::move(picture), png_only);
  }
  if (Status read = ReadAndDecode(file, fd, size, png_only, scratch, scratch.decoded); !read.ok()) {
    return ReadFailure(std::move(result), std::move(read));
  }
  auto trimmed = Trimmed(scratch.decoded);
  memory.Pictures().Insert(path, result.identity, trimmed, imaging::PictureBytes(*trimmed));
  return Finish(std::move(result), std::move(trimmed), png_only);
}

namespace {

uint64_t AnimatedBytes(const AnimatedLayer& animated) {
  uint64_t bytes = sizeof(AnimatedLayer);
  for (const imaging::Picture& frame : animated.frames) bytes += imaging::PictureBytes(frame);
  return bytes;
}

// The decoded element with every frame trimmed as still pictures are.
std::shared_ptr<const AnimatedLayer> Trimmed(imaging::AnimatedElement element) {
  auto animated = std::make_shared<AnimatedLayer>();
  animated->kind = element.kind;
  animated->loop = imaging::ElementLoop(element);
  animated->frames.reserve(element.frames.size());
  for (imaging::AnimationFrame& frame : element.frames) {
    animated->frames.push_back(imaging::TrimTransparent(std::move(frame.picture)));
  }
  return animated;
}

// A frame folder: identified by the folder and each frame file's size and modification
// time, decoded beneath the folder.
LoadedElement LoadFrameFolder(const std::string& path, const AnimationReading& reading,
                              LayerMemory& memory) {
  LoadedElement out;
  LoadedLayer& result = out.layer;
  auto failed = [&](LoadFailure failure, std::string text) {
    result.failure = failure;
    result.status = Status::Error(std::move(text));
    return out;
  };
  const int fd = OpenPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(LoadFailure::kOpen, std::strerror(errno));
  LayerFile file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failed(LoadFailure::kRead, std::strerror(errno));
  FileIdentity identity{status.st_dev, status.st_ino, 0,
                        int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
  Result<Folder> folder = Folder::Open(path);
  if (!folder.ok()) return failed(LoadFailure::kOpen, folder.message());
  Result<std::vector<FolderEntry>> entries = ListFolder(*folder);
  if (!entries.ok()) return failed(LoadFailure::kRead, entries.message());
  for (const FolderEntry& entry : *entries) {
    struct stat frame {};
    if (::fstatat(fd, entry.name.c_str(), &frame, AT_SYMLINK_NOFOLLOW) != 0) continue;
    identity.size += frame.st_size + 1;
    identity.modified_ns =
        std::max(identity.modified_ns,
                 int64_t{frame.st_mtim.tv_sec} * 1'000'000'000 + frame.st_mtim.tv_nsec);
  }
  result.identity = identity;
  if (auto animated = memory.Animated().Find(path, identity)) {
    out.animated = std::move(animated);
    return out;
  }
  Result<imaging::AnimatedElement> decoded = imaging::DecodeFrameFolder(
      *folder, reading.fps, reading.canvas_width, reading.canvas_height, reading.limits);
  if (!decoded.ok()) return failed(LoadFailure::kRead, decoded.message());
  out.animated = Trimmed(std::move(*decoded));
  memory.Animated().Insert(path, identity, out.animated, AnimatedBytes(*out.animated));
  return out;
}

}  // namespace

LoadedElement LoadElement(const std::string& path, const AnimationReading& reading,
                          LayerMemory& memory, LayerScratch& scratch, bool decode_stills) {
  struct stat link {};
  if (LstatPath(path, link) == 0 && S_ISDIR(link.st_mode)) {
    return LoadFrameFolder(path, reading, memory);
  }
  LoadedElement out;
  LoadedLayer& result = out.layer;
  off_t size = 0;
  const int fd = OpenLayer(path, result, size);
  if (fd < 0) return out;
  LayerFile file(fd);
  if (auto animated = memory.Animated().Find(path, result.identity)) {
    out.animated = std::move(animated);
    return out;
  }
  if (auto picture = memory.Pictures().Find(path, result.identity)) {
    result.picture = std::move(picture);
    return out;
  }
  Status read = size > MAX_LAYER_FILE_BYTES ? Status::Error("layer file is larger than 1 GiB")
                                            : ReadWhole(fd, size, scratch.file_bytes);
  file.Close();
  if (read.ok() && imaging::DetectAnimation(scratch.file_bytes) != imaging::AnimationKind::kNone) {
    Result<imaging::AnimatedElement> decoded = imaging::DecodeAnimation(
        scratch.file_bytes, reading.canvas_width, reading.canvas_height, reading.limits);
    if (!decoded.ok()) {
      out.layer = ReadFailure(std::move(result), decoded.status());
      return out;
    }
    out.animated = Trimmed(std::move(*decoded));
    memory.Animated().Insert(path, result.identity, out.animated, AnimatedBytes(*out.animated));
    return out;
  }
  if (read.ok() && !decode_stills) return out;
  // A still: decoded exactly as LoadLayer decodes it.
  if (read.ok()) read = imaging::DecodeImage(scratch.file_bytes, scratch.decoded, scratch.decode);
  if (!read.ok()) {
    out.layer = ReadFailure(std::move(result), std::move(read));
    return out;
  }
  auto trimmed = Trimmed(scratch.decoded);
  memory.Pictures().Insert(path, result.identity, trimmed, imaging::PictureBytes(*trimmed));
  result.picture = std::move(trimmed);
  return out;
}

bool PrefetchLayer(const std::string& path, LayerMemory& memory, LayerScratch& scratch) {
  LoadedLayer result;
  off_t size = 0;
  const int fd = OpenLayer(path, result, size);
  if (fd < 0) return true;
  LayerFile file(fd);
  if (memory.Pictures().Find(path, result.identity)) return true;
  if (!ReadAndDecode(file, fd, size, /*png_only=*/false, scratch, scratch.decoded).ok()) {
    return true;
  }
  auto trimmed = Trimmed(scratch.decoded);
  return memory.Pictures().InsertIntoFreeRoom(path, result.identity, trimmed,
                                              imaging::PictureBytes(*trimmed));
}

LoadedLayer LoadLayer(const std::string& path, bool png_only, imaging::Picture* whole) {
  LoadedLayer result;
  off_t size = 0;
  const int fd = OpenLayer(path, result, size);
  if (fd < 0) return result;
  LayerFile file(fd);
  LayerScratch scratch;
  imaging::Picture& decoded = whole != nullptr ? *whole : scratch.decoded;
  if (Status read = ReadAndDecode(file, fd, size, png_only, scratch, decoded); !read.ok()) {
    return ReadFailure(std::move(result), std::move(read));
  }
  if (whole != nullptr) return result;
  return Finish(std::move(result), Trimmed(decoded), png_only);
}

std::optional<uint64_t> ParseMebibytes(std::string_view text) {
  // Below 2^44 MiB, so the bytes fit 64 bits.
  constexpr uint64_t kMaximum = (uint64_t{1} << 44) - 1;
  if (text.empty() || text.size() > 14) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > kMaximum) return std::nullopt;
  return value << 20;
}

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

Result<uint64_t> MemorySetting(const char* variable, uint64_t otherwise) {
  const char* setting = std::getenv(variable);
  if (setting == nullptr) return otherwise;
  if (std::optional<uint64_t> bytes = ParseMebibytes(setting)) return *bytes;
  return Status::Error(
      FormatMessage(kUnableToUseMemorySetting, {variable, setting, kMemorySettingRange}));
}

Result<uint64_t> LayerMemoryBudget() {
  const uint64_t physical = PhysicalMemory();
  return MemorySetting("TESSELLOR_LAYER_MEMORY",
                       physical == 0 ? uint64_t{256} << 20 : physical / LAYER_MEMORY_SHARE);
}

}  // namespace tessellor
