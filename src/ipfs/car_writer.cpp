#include "ipfs/car_writer.hpp"

#include <fcntl.h>
#include <sys/uio.h>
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
constexpr std::string_view kNotPatchable =
    "it must be a regular file, not opened for appending, so its header can be written last";

// Blocks are gathered into writes of up to this many bytes; a block that does not fit goes
// out at once with what was gathered, in one writev straight from the caller's buffer.
constexpr size_t kWriteBuffer = 256 * 1024;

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

// Writes every byte of `parts` at the descriptor's offset, through short writes and EINTR.
Status WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t written = writev(fd, parts, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, SystemError(errno)}));
    }
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return Status::Ok();
}

// Frames blocks into the CAR file, gathering small ones.
class CarSink : public BlockSink {
 public:
  explicit CarSink(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

  // The bytes before the first block (the header).
  void Start(std::string_view bytes) { buffer_ += bytes; }

  Status Put(const Cid& cid, std::string_view block) override {
    std::string prefix;
    AppendVarint(prefix, kCidSize + block.size());
    cid.AppendBytes(prefix);
    if (buffer_.size() + prefix.size() + block.size() <= kWriteBuffer) {
      buffer_ += prefix;
      buffer_ += block;
      return Status::Ok();
    }
    iovec parts[3] = {{buffer_.data(), buffer_.size()},
                      {prefix.data(), prefix.size()},
                      {const_cast<char*>(block.data()), block.size()}};
    Status status = WriteAll(fd_, parts, 3);
    buffer_.clear();
    return status;
  }

  Status Flush() {
    iovec part = {buffer_.data(), buffer_.size()};
    Status status = WriteAll(fd_, &part, 1);
    buffer_.clear();
    return status;
  }

 private:
  int fd_;
  std::string buffer_;
};

// An entry's file while it is read: `fd`, owned by `owned` when opened here, and the name
// read failures give.
struct OpenedEntry {
  int fd = -1;
  FileDescriptor owned;
  std::string shown;
};
using EntryOpener = std::function<Result<OpenedEntry>(size_t index)>;

// Reads the file of `entry` chunk by chunk into its DAG.
Result<FileLink> PackFile(const OpenedEntry& entry, const DagLayout& layout, std::string& chunk,
                          BlockSink& sink) {
  FileDag dag(sink, layout.max_links);
  off_t offset = 0;
  for (;;) {
    size_t filled = 0;
    while (filled < chunk.size()) {
      const ssize_t got = pread(entry.fd, chunk.data() + filled, chunk.size() - filled,
                                offset + static_cast<off_t>(filled));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Status::Error(FormatMessage(kUnableToRead, {entry.shown, SystemError(errno)}));
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    if (filled > 0) {
      if (Status status = dag.AddChunk(std::string_view(chunk.data(), filled)); !status.ok()) {
        return status;
      }
    }
    if (filled < chunk.size()) return dag.Finish();
    offset += static_cast<off_t>(filled);
  }
}

// The CAR of the directory holding `names`, entry i read from open(i).
Result<std::string> WriteCar(const std::vector<std::string>& names, const EntryOpener& open,
                             int out_fd, const DagLayout& layout) {
  assert(layout.chunk_size >= 1 && layout.max_links >= 2);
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

  const off_t start = lseek(out_fd, 0, SEEK_CUR);
  const int flags = fcntl(out_fd, F_GETFL);
  if (start < 0 || flags < 0 || (flags & O_APPEND) != 0) {
    return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, kNotPatchable}));
  }
  CarSink sink(out_fd);
  // A stand-in root of the same length; the real one replaces it at the end.
  const std::string placeholder = CarHeader(Cid{kCodecDagPb, {}});
  sink.Start(placeholder);

  std::string chunk(layout.chunk_size, '\0');
  std::vector<NamedLink> links;
  links.reserve(names.size());
  for (const size_t index : order) {
    Result<OpenedEntry> entry = open(index);
    if (!entry.ok()) return entry.status();
    Result<FileLink> file = PackFile(*entry, layout, chunk, sink);
    if (!file.ok()) return file.status();
    links.push_back(NamedLink{names[index], file->cid, file->dag_size});
  }
  chunk = std::string();

  Result<DirectoryLink> root = WriteDirectory(std::move(links), layout.shard_above, sink);
  if (!root.ok()) return root.status();
  if (Status status = sink.Flush(); !status.ok()) return status;

  const std::string header = CarHeader(root->cid);
  size_t done = 0;
  while (done < header.size()) {
    const ssize_t written = pwrite(out_fd, header.data() + done, header.size() - done,
                                   start + static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Status::Error(FormatMessage(kUnableToWrite, {kCarOutput, SystemError(errno)}));
    }
    done += static_cast<size_t>(written);
  }
  return root->cid.ToString();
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
