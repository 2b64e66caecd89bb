// CARv1 files holding one flat UnixFS directory, written as the files are read: no file,
// and not the collection, is ever held in memory whole.
//
//   CAR    = varint(len(header)) header  block*
//   header = DAG-CBOR {"roots": [root CID], "version": 1}
//   block  = varint(len(CID) + len(bytes)) CID bytes
//
// The root is known only after the last block, but every CID here is kCidSize bytes, so
// the header is written first with a stand-in root and rewritten in place at the end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "ipfs/file_dag.hpp"
#include "ipfs/multiformats.hpp"
#include "ipfs/unixfs.hpp"

namespace tessellor::ipfs {

// A file's content as its DAG needs it, from one read: the digest of each chunk (the CID
// of its raw leaf), and on request the SHA-256 of the whole file. `size` and `modified` are
// what the file said before it was read, so a change before its bytes are packed is seen.
struct FileHashes {
  std::vector<Sha256Digest> chunks;  // none for an empty file
  uint64_t size = 0;
  int64_t modified = 0;  // st_mtim in nanoseconds
  Sha256Digest whole{};  // filled when asked for
};

// Reads open regular files once each, from offset 0 with pread (their own offset neither
// used nor moved), cut into `layout.chunk_size` pieces, through one buffer of that size:
// one hasher per thread.
class FileHasher {
 public:
  explicit FileHasher(const DagLayout& layout = {});

  // The hashes of `fd`. `whole` also asks for the digest of the whole file: a file of one
  // chunk has it already, a longer one takes a second hash over the same bytes as they are
  // read. `shown` names the file in messages ("unable to read <shown> due to an error:
  // <reason>").
  Result<FileHashes> Hash(int fd, const std::string& shown, bool whole);

 private:
  DagLayout layout_;
  std::unique_ptr<char[]> chunk_;
};

class CarSink;

// A CAR file written one file at a time by a caller that hashes the files itself (with
// a FileHasher, on any thread) and adds them in name order. The header goes out first with a
// stand-in root and is patched by Finish; blocks are gathered into large writes, and the
// bytes of large leaves are copied from the file into the CAR in the kernel (a read and
// write where the files' system cannot), never through a buffer of ours.
class CarBuilder {
 public:
  // Starts the CAR at `out_fd`'s current offset. `out_fd` must be seekable and not opened
  // with O_APPEND, since the header is written again over its stand-in at the end (which
  // leaves the offset just after the header).
  static Result<CarBuilder> Start(int out_fd, const DagLayout& layout = {});
  CarBuilder(CarBuilder&&) noexcept;
  CarBuilder& operator=(CarBuilder&&) noexcept;
  ~CarBuilder();

  // Adds the file `name`, whose bytes are in `fd` (read with pread from offset 0) and
  // whose content `hashes` gives. Names must be valid (see WriteDirectoryCar) and come in
  // increasing byte order. A file whose size or modification time changed since it was
  // hashed is refused ("unable to pack <shown>: it changed while it was packed").
  Status AddFile(const std::string& name, int fd, const FileHashes& hashes,
                 const std::string& shown);
  // Adds the file `name` holding `bytes`, from memory, under the same rules.
  Status AddBytes(const std::string& name, std::string_view bytes);
  // Writes the directory over the files added, patches the header, and returns the root
  // CID as text. Call once.
  Result<std::string> Finish();

 private:
  CarBuilder(std::unique_ptr<CarSink> sink, off_t start, const DagLayout& layout);
  // Whether `name` may come next.
  Status CheckNext(const std::string& name) const;

  std::unique_ptr<CarSink> sink_;
  off_t start_ = 0;
  DagLayout layout_;
  std::vector<NamedLink> links_;
};

// One file of the directory: its name there, and an open regular file read from offset 0
// (with pread: the descriptor's own offset is neither used nor moved).
struct CarEntry {
  std::string name;
  int fd = -1;
};

// The header naming `root`, its varint length in front (kCarHeaderSize bytes).
std::string CarHeader(const Cid& root);
inline constexpr size_t kCarHeaderSize = 59;

// Writes the CAR of a directory holding `entries` to `out_fd`, from its current offset,
// and returns the root CID as text ("bafy..."), each file read once with a FileHasher and
// added to a CarBuilder. Names must be non-empty, unique, and neither "." nor ".." nor hold
// "/" or a NUL; nothing is written when one is not. Blocks come in the order `ipfs-car
// pack` writes them: the files by name, each file's leaves and then its nodes, the
// directory last. On failure the output holds a partial CAR that the caller should remove.
Result<std::string> WriteDirectoryCar(const std::vector<CarEntry>& entries, int out_fd,
                                      const DagLayout& layout = {});

// The same for the files `names` of `folder`, each opened beneath it (OpenFileBeneath: a
// regular file, no link leading out) only while it is read, so a folder of any size needs
// no more than one descriptor at a time. "unable to open <path> due to an error: <reason>"
// when one cannot be opened.
Result<std::string> WriteFolderCar(const Folder& folder, const std::vector<std::string>& names,
                                   int out_fd, const DagLayout& layout = {});

}  // namespace tessellor::ipfs
