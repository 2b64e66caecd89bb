#include "ipfs/car_writer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "ipfs/directory.hpp"

namespace tessellor::ipfs {
namespace {

constexpr std::string_view kBadName =
    "unable to pack \"%v\": a name in a folder cannot be empty, \".\" or \"..\", nor hold "
    "\"/\" or a NUL byte";
constexpr std::string_view kDuplicateName =
    "unable to pack \"%v\" twice: names in a folder are unique";
constexpr std::string_view kCarOutput = "the CAR file";
constexpr std::string_view kChanged = "unable to pack %v: it changed while it was packed";
constexpr std::string_view kOutOfOrder =
    "unable to pack \"%v\" after \"%v\": files are added in name order";
constexpr std::string_view kNotPatchable =
    "it must be a regular file, not opened for appending, so its header can be written last";

// Blocks are gathered into writes of up to this many bytes; a block that does not fit goes
// out at once after what was gathered, straight from the caller's buffer.
constexpr size_t kWriteBuffer = 1024 * 1024;
// Leaves up to this size are read into the gathered bytes; larger ones are copied from
// their file into the CAR in the kernel, after what was gathered.
constexpr size_t kSmallLeaf = 64 * 1024;
// The piece a copy goes through where the kernel cannot copy between the two files.
constexpr size_t kCopyPiece = 256 * 1024;

// DAG-CBOR of {"roots": [CID], "version": 1}: a map of two text keys in canonical order
// (the shorter key first), the CID as tag 42 over a byte string of 0x00 and the CID.
// clang-format off
constexpr uint8_t kHeaderBeforeCid[] = {
    0xa2,                                // map of 2 pairs
    0x65, 'r', 'o', 'o', 't', 's',       // text(5) "roots"
    0x81,                                // array of 1
    0xd8, 0x2a,                          // tag 42: a CID
    0x58, kCidSize + 1, 0x00,            // bytes(37): 0x00, then the binary CID
};
constexpr uint8_t kHeaderAfterCid[] = {
    0x67, 'v', 'e', 'r', 's', 'i', 'o', 'n',  // text(7) "version"
    0x01,                                     // 1
};
// clang-format on

bool ValidName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Writes `bytes` at the CAR file's offset.
Status WriteOut(int fd, std::string_view bytes) {
  if (Status wrote = WriteAll(fd, bytes); !wrote.ok()) {
    return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, wrote.message()}));
  }
  return Status::Ok();
}

// Reads `size` bytes of `fd` from `offset` into `into`, through short reads and EINTR. Fewer
// bytes come back only at the end of the file.
Result<size_t> ReadAt(int fd, char* into, size_t size, off_t offset, const std::string& shown) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got =
        pread(fd, into + filled, size - filled, offset + static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::Error(FormatMessage(kUnableToRead, {shown, SystemError(errno)}));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

int64_t ModifiedNs(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

Status Changed(const std::string& shown) { return Status::Error(FormatMessage(kChanged, {shown})); }

}  // namespace

// Frames blocks into the CAR file, gathering small ones.
class CarSink : public BlockSink {
 public:
  explicit CarSink(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

  // The bytes before the first block (the header).
  void Start(std::string_view bytes) { buffer_ += bytes; }

  Status Put(const Cid& cid, std::string_view block) override {
    const std::string prefix = Prefix(cid, block.size());
    if (buffer_.size() + prefix.size() + block.size() <= kWriteBuffer) {
      buffer_ += prefix;
      buffer_ += block;
      return Status::Ok();
    }
    buffer_ += prefix;
    if (Status status = Flush(); !status.ok()) return status;
    return WriteOut(fd_, block);
  }

  // The block `cid` whose bytes are `size` bytes of `fd` from `offset`.
  Status PutFromFile(const Cid& cid, int fd, off_t offset, size_t size, const std::string& shown) {
    const std::string prefix = Prefix(cid, size);
    if (size <= kSmallLeaf) {
      if (buffer_.size() + prefix.size() + size > kWriteBuffer) {
        if (Status status = Flush(); !status.ok()) return status;
      }
      buffer_ += prefix;
      const size_t at = buffer_.size();
      buffer_.resize(at + size);
      Result<size_t> got = ReadAt(fd, buffer_.data() + at, size, offset, shown);
      if (!got.ok()) return got.status();
      return *got == size ? Status::Ok() : Changed(shown);
    }
    buffer_ += prefix;
    if (Status status = Flush(); !status.ok()) return status;
    return CopyFrom(fd, offset, size, shown);
  }

  int fd() const { return fd_; }

  Status Flush() {
    Status status = WriteOut(fd_, buffer_);
    buffer_.clear();
    return status;
  }

 private:
  static std::string Prefix(const Cid& cid, size_t size) {
    std::string prefix;
    AppendVarint(prefix, kCidSize + size);
    cid.AppendBytes(prefix);
    return prefix;
  }

  // Appends `size` bytes of `fd` from `offset`: copy_file_range, or reads and writes where
  // the two files cannot be copied between in the kernel.
  Status CopyFrom(int fd, off_t offset, size_t size, const std::string& shown) {
    loff_t from = offset;
    size_t left = size;
    while (left > 0 && !no_kernel_copy_) {
      const ssize_t copied = copy_file_range(fd, &from, fd_, nullptr, left, 0);
      if (copied > 0) {
        left -= static_cast<size_t>(copied);
        continue;
      }
      if (copied == 0) return Changed(shown);
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, SystemError(errno)}));
      }
      no_kernel_copy_ = true;
    }
    if (left > 0 && !piece_) piece_ = std::make_unique<char[]>(kCopyPiece);
    while (left > 0) {
      const size_t want = std::min(left, kCopyPiece);
      Result<size_t> got = ReadAt(fd, piece_.get(), want, from, shown);
      if (!got.ok()) return got.status();
      if (*got != want) return Changed(shown);
      if (Status status = WriteOut(fd_, std::string_view(piece_.get(), want)); !status.ok()) {
        return status;
      }
      from += static_cast<loff_t>(want);
      left -= want;
    }
    return Status::Ok();
  }

  int fd_;
  std::string buffer_;
  bool no_kernel_copy_ = false;
  std::unique_ptr<char[]> piece_;
};

FileHasher::FileHasher(const DagLayout& layout)
    : layout_(layout), chunk_(std::make_unique<char[]>(layout.chunk_size)) {
  assert(layout.chunk_size >= 1 && layout.max_links >= 2);
}

Result<FileHashes> FileHasher::Hash(int fd, const std::string& shown, bool whole) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return Status::Error(FormatMessage(kUnableToRead, {shown, SystemError(errno)}));
  }
  FileHashes hashes;
  hashes.modified = ModifiedNs(status);
  // A file of more than one chunk gets its whole digest from a second hash as it is read.
  const bool second_hash = whole && static_cast<uint64_t>(status.st_size) > layout_.chunk_size;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
      second_hash ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free);
  if (second_hash) EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (;;) {
    Result<size_t> got =
        ReadAt(fd, chunk_.get(), layout_.chunk_size, static_cast<off_t>(hashes.size), shown);
    if (!got.ok()) return got.status();
    const std::string_view chunk(chunk_.get(), *got);
    if (!chunk.empty()) {
      hashes.chunks.push_back(Sha256(chunk));
      if (second_hash) EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
      hashes.size += chunk.size();
    }
    if (chunk.size() < layout_.chunk_size) break;
  }
  if (hashes.size != static_cast<uint64_t>(status.st_size)) return Changed(shown);
  if (whole) {
    if (second_hash) {
      unsigned int size = 0;
      EVP_DigestFinal_ex(context.get(), hashes.whole.data(), &size);
    } else {
      hashes.whole = hashes.chunks.empty() ? Sha256("") : hashes.chunks.front();
    }
  }
  return hashes;
}

CarBuilder::CarBuilder(std::unique_ptr<CarSink> sink, off_t start, const DagLayout& layout)
    : sink_(std::move(sink)), start_(start), layout_(layout) {}
CarBuilder::CarBuilder(CarBuilder&&) noexcept = default;
CarBuilder& CarBuilder::operator=(CarBuilder&&) noexcept = default;
CarBuilder::~CarBuilder() = default;

Result<CarBuilder> CarBuilder::Start(int out_fd, const DagLayout& layout) {
  assert(layout.chunk_size >= 1 && layout.max_links >= 2);
  const off_t start = lseek(out_fd, 0, SEEK_CUR);
  const int flags = fcntl(out_fd, F_GETFL);
  if (start < 0 || flags < 0 || (flags & O_APPEND) != 0) {
    return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, kNotPatchable}));
  }
  auto sink = std::make_unique<CarSink>(out_fd);
  // A stand-in root of the same length; the real one replaces it at the end.
  sink->Start(CarHeader(Cid{kCodecDagPb, {}}));
  return CarBuilder(std::move(sink), start, layout);
}

Status CarBuilder::AddFile(const std::string& name, int fd, const FileHashes& hashes,
                           const std::string& shown) {
  if (Status next = CheckNext(name); !next.ok()) return next;
  FileDag dag(*sink_, layout_.max_links);
  uint64_t offset = 0;
  for (const Sha256Digest& digest : hashes.chunks) {
    const size_t size =
        static_cast<size_t>(std::min<uint64_t>(layout_.chunk_size, hashes.size - offset));
    const Cid cid{kCodecRaw, digest};
    if (Status status = sink_->PutFromFile(cid, fd, static_cast<off_t>(offset), size, shown);
        !status.ok()) {
      return status;
    }
    if (Status status = dag.AddLeaf(cid, size); !status.ok()) return status;
    offset += size;
  }
  Result<FileLink> file = dag.Finish();
  if (!file.ok()) return file.status();
  // The bytes copied are the bytes hashed only if the file stayed as it was.
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return Status::Error(FormatMessage(kUnableToRead, {shown, SystemError(errno)}));
  }
  if (static_cast<uint64_t>(status.st_size) != hashes.size ||
      ModifiedNs(status) != hashes.modified) {
    return Changed(shown);
  }
  links_.push_back(NamedLink{name, file->cid, file->dag_size});
  return Status::Ok();
}

Status CarBuilder::CheckNext(const std::string& name) const {
  if (!ValidName(name)) return Status::Error(FormatMessage(kBadName, {name}));
  if (!links_.empty() && name <= links_.back().name) {
    if (name == links_.back().name) return Status::Error(FormatMessage(kDuplicateName, {name}));
    return Status::Error(FormatMessage(kOutOfOrder, {name, links_.back().name}));
  }
  return Status::Ok();
}

Status CarBuilder::AddBytes(const std::string& name, std::string_view bytes) {
  if (Status next = CheckNext(name); !next.ok()) return next;
  FileDag dag(*sink_, layout_.max_links);
  for (size_t offset = 0; offset < bytes.size(); offset += layout_.chunk_size) {
    if (Status status = dag.AddChunk(bytes.substr(offset, layout_.chunk_size)); !status.ok()) {
      return status;
    }
  }
  Result<FileLink> file = dag.Finish();
  if (!file.ok()) return file.status();
  links_.push_back(NamedLink{name, file->cid, file->dag_size});
  return Status::Ok();
}

Result<std::string> CarBuilder::Finish() {
  Result<DirectoryLink> root = WriteDirectory(std::move(links_), layout_.shard_above, *sink_);
  links_.clear();
  if (!root.ok()) return root.status();
  if (Status status = sink_->Flush(); !status.ok()) return status;

  // The header, now that the root is known, over its stand-in; nothing comes after it.
  if (lseek(sink_->fd(), start_, SEEK_SET) != start_) {
    return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, SystemError(errno)}));
  }
  if (Status status = WriteOut(sink_->fd(), CarHeader(root->cid)); !status.ok()) return status;
  return root->cid.ToString();
}

namespace {

// An entry's file while it is read: `fd`, owned by `owned` when opened here, and the name
// read failures give.
struct OpenedEntry {
  int fd = -1;
  FileDescriptor owned;
  std::string shown;
};
using EntryOpener = std::function<Result<OpenedEntry>(size_t index)>;

// The CAR of the directory holding `names`, entry i read from open(i).
Result<std::string> WriteCar(const std::vector<std::string>& names, const EntryOpener& open,
                             int out_fd, const DagLayout& layout) {
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& name = names[order[i]];
    if (!ValidName(name)) return Status::Error(FormatMessage(kBadName, {name}));
    if (i > 0 && name == names[order[i - 1]]) {
      return Status::Error(FormatMessage(kDuplicateName, {name}));
    }
  }
  Result<CarBuilder> car = CarBuilder::Start(out_fd, layout);
  if (!car.ok()) return car.status();
  FileHasher hasher(layout);
  for (const size_t index : order) {
    Result<OpenedEntry> entry = open(index);
    if (!entry.ok()) return entry.status();
    Result<FileHashes> hashes = hasher.Hash(entry->fd, entry->shown, false);
    if (!hashes.ok()) return hashes.status();
    if (Status added = car->AddFile(names[index], entry->fd, *hashes, entry->shown); !added.ok()) {
      return added;
    }
  }
  return car->Finish();
}

}  // namespace

std::string CarHeader(const Cid& root) {
  std::string header;
  AppendVarint(header, sizeof kHeaderBeforeCid + kCidSize + sizeof kHeaderAfterCid);
  header.append(std::begin(kHeaderBeforeCid), std::end(kHeaderBeforeCid));
  root.AppendBytes(header);
  header.append(std::begin(kHeaderAfterCid), std::end(kHeaderAfterCid));
  return header;
}

Result<std::string> WriteDirectoryCar(const std::vector<CarEntry>& entries, int out_fd,
                                      const DagLayout& layout) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const CarEntry& entry : entries) names.push_back(entry.name);
  return WriteCar(
      names,
      [&](size_t index) -> Result<OpenedEntry> {
        return OpenedEntry{entries[index].fd, FileDescriptor(), entries[index].name};
      },
      out_fd, layout);
}

Result<std::string> WriteFolderCar(const Folder& folder, const std::vector<std::string>& names,
                                   int out_fd, const DagLayout& layout) {
  return WriteCar(
      names,
      [&](size_t index) -> Result<OpenedEntry> {
        std::string shown = folder.path() + names[index];
        Result<OpenedFile> file = OpenFileBeneath(folder, names[index]);
        if (!file.ok()) return Status::Error(FormatMessage(kUnableToOpen, {shown, file.message()}));
        const int fd = file->fd.get();
        return OpenedEntry{fd, std::move(file->fd), std::move(shown)};
      },
      out_fd, layout);
}

}  // namespace tessellor::ipfs
