// A UnixFS directory over links already made: one flat Directory node, or, above the
// sharding threshold, a HAMT of HAMTShard nodes as the tools build it.
#pragma once

#include <vector>

#include "base/status.hpp"
#include "ipfs/file_dag.hpp"
#include "ipfs/unixfs.hpp"

namespace tessellor::ipfs {

// The link to a directory: its root block's CID and the Tsize of everything under it.
struct DirectoryLink {
  Cid cid;
  uint64_t dag_size = 0;
};

// Puts the directory's blocks into `sink` (shards after the shards below them, the root
// last) and returns the root. Names must be unique; more than `shard_above` entries make
// a sharded directory.
Result<DirectoryLink> WriteDirectory(std::vector<NamedLink> entries, size_t shard_above,
                                     BlockSink& sink);

// The bucket of `name` at `depth` in a shard tree: eight bits of an endless hash of the
// name, most significant first. Bits 0-63 are murmur3-x64-64 of the name; each next 64
// bits hash the name followed by one byte holding the frame's number (1, 2, ...).
unsigned HamtBucket(std::string_view name, unsigned depth);

}  // namespace tessellor::ipfs
