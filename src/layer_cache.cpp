// Loading layer files with a bounded memory of decoded pictures.
#include "layer_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/decode.hpp"
#include "status.hpp"
#include "utilities.hpp"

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
void BoundedCache<Value>::Insert(const std::string& key, const FileIdentity& identity,
                                 std::shared_ptr<const Value> value, uint64_t bytes) {
  if (bytes > capacity_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    used_ -= found->second->bytes;
    order_.erase(found->second);
    index_.erase(found);
  }
  while (used_ + bytes > capacity_ && !order_.empty()) {
    used_ -= order_.back().bytes;
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, identity, std::move(value), bytes});
  index_[key] = order_.begin();
  used_ += bytes;
}

template class BoundedCache<imaging::Picture>;
template class BoundedCache<std::vector<uint8_t>>;

namespace {

// Layer files above this size are refused before reading: no layer picture within the
// decoder's limits needs a file this large.
constexpr off_t MAX_LAYER_FILE_BYTES = off_t{1} << 30;

BoundedCache<imaging::Picture>& PictureCache() {
  static BoundedCache<imaging::Picture> cache(PICTURE_CACHE_BYTES);
  return cache;
}

std::string ReadWhole(int fd, off_t size, std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    if (got == 0) break;  // the file shrank meanwhile; decode what is there
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return {};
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

LoadedLayer LoadLayer(const std::string& path, bool png_only, imaging::Picture* whole) {
  LoadedLayer result;
  // O_NONBLOCK: opening a named pipe must not wait for a writer that never comes; such a
  // file is refused below. For regular files the flag changes nothing.
  int fd = OpenPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.failure = LoadFailure::kOpen;
    result.status = Status::Error(std::strerror(errno));
    return result;
  }
  LayerFile file(fd);

  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    result.failure = LoadFailure::kRead;
    result.status = Status::Error(std::strerror(errno));
    return result;
  }
  if (S_ISDIR(status.st_mode)) {
    result.failure = LoadFailure::kRead;
    result.status = Status::Error(std::strerror(EISDIR));
    return result;
  }
  // Pipes, sockets and devices have no size to read up to and may never end.
  if (!S_ISREG(status.st_mode)) {
    result.failure = LoadFailure::kRead;
    result.status = Status::Error("not a regular file");
    return result;
  }
  result.identity = FileIdentity{status.st_dev, status.st_ino, status.st_size,
                                 int64_t{status.st_mtim.tv_sec} * 1'000'000'000 +
                                     status.st_mtim.tv_nsec};

  std::shared_ptr<const imaging::Picture> picture;
  if (whole == nullptr) picture = PictureCache().Find(path, result.identity);
  if (picture != nullptr) file.Close();
  if (picture == nullptr) {
    if (status.st_size > MAX_LAYER_FILE_BYTES) {
      result.failure = LoadFailure::kRead;
      result.status = Status::Error("layer file is larger than 1 GiB");
      return result;
    }
    // Kept per thread: a fresh buffer would cost its page faults again on every file.
    thread_local std::vector<uint8_t> bytes;
    if (std::string error = ReadWhole(fd, status.st_size, bytes); !error.empty()) {
      result.failure = LoadFailure::kRead;
      result.status = Status::Error(std::move(error));
      return result;
    }
    file.Close();
    // Decoded into a buffer kept per thread, then only the part that can change a drawing
    // is kept: the whole picture may be many times larger.
    thread_local imaging::Picture kept;
    imaging::Picture& decoded = whole != nullptr ? *whole : kept;
    Status decode =
        png_only ? imaging::DecodePng(bytes, decoded) : imaging::DecodeImage(bytes, decoded);
    if (!decode.ok()) {
      result.failure = LoadFailure::kRead;
      result.status = Status::Error(decode.message());
      return result;
    }
    if (whole != nullptr) return result;
    auto trimmed = std::make_shared<const imaging::Picture>(imaging::TrimTransparent(decoded));
    PictureCache().Insert(path, result.identity, trimmed, imaging::PictureBytes(*trimmed));
    picture = std::move(trimmed);
  }
  if (png_only && picture->format != imaging::SourceFormat::kPng) {
    result.failure = LoadFailure::kRead;
    result.status = Status::Error(std::string(imaging::NOT_A_PNG_ERROR));
    return result;
  }
  result.picture = std::move(picture);
  return result;
}

BoundedCache<std::vector<uint8_t>>& FrameCache() {
  static BoundedCache<std::vector<uint8_t>> cache(FRAME_CACHE_BYTES);
  return cache;
}

}  // namespace tessellor
