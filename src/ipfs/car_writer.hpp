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

#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "ipfs/file_dag.hpp"
#include "ipfs/multiformats.hpp"

namespace tessellor::ipfs {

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
// and returns the root CID as text ("bafy..."). `out_fd` must be seekable and not opened
// with O_APPEND, since the header is patched with pwrite at the end. Names must be
// non-empty, unique, and neither "." nor ".." nor hold "/" or a NUL; nothing is written
// when one is not. Blocks come in the order `ipfs-car pack` writes them: the files by
// name, each file's leaves and then its nodes, the directory last. On failure the output
// holds a partial CAR that the caller should remove.
Result<std::string> WriteDirectoryCar(const std::vector<CarEntry>& entries, int out_fd,
                                      const DagLayout& layout = {});

// The same for the files `names` of `folder`, each opened beneath it (OpenFileBeneath: a
// regular file, no link leading out) only while it is read, so a folder of any size needs
// no more than one descriptor at a time. "unable to open <path> due to an error: <reason>"
// when one cannot be opened.
Result<std::string> WriteFolderCar(const Folder& folder, const std::vector<std::string>& names,
                                   int out_fd, const DagLayout& layout = {});

}  // namespace tessellor::ipfs
