// The UnixFS DAG of one file, built as its chunks arrive: raw leaves under a balanced tree
// of File nodes, each block handed on as soon as it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "ipfs/multiformats.hpp"
#include "ipfs/unixfs.hpp"

namespace tessellor::ipfs {

// The defaults of `ipfs-car pack` (its settings for @ipld/unixfs): files cut into 1 MiB
// chunks, at most 1024 links in a file node, and a directory of more than 1000 entries
// sharded. The tools count entries, not bytes, to decide on sharding.
inline constexpr size_t kChunkSize = 1024 * 1024;
inline constexpr size_t kMaxLinks = 1024;
inline constexpr size_t kShardAbove = 1000;

struct DagLayout {
  size_t chunk_size = kChunkSize;  // at least 1
  size_t max_links = kMaxLinks;    // at least 2
  size_t shard_above = kShardAbove;
};

// Where finished blocks go, in the order they are made: every block after the blocks it
// links to, so the last block put is the root.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual Status Put(const Cid& cid, std::string_view block) = 0;
};

// One file's DAG. Leaves fill the bottom level; a level that reaches `max_links` becomes
// a node one level up, so every leaf sits at the same depth and the nodes fill from the
// left, as the tools' balanced layout builds them. At the end each level is closed into
// the one above until a single link remains: that is the root. A file of one chunk is its
// raw leaf; an empty file is the raw leaf of no bytes.
class FileDag {
 public:
  FileDag(BlockSink& sink, size_t max_links) : sink_(sink), max_links_(max_links) {}
  FileDag(const FileDag&) = delete;
  FileDag& operator=(const FileDag&) = delete;

  // The next chunk of the file: chunk_size bytes, except the last chunk, which may be
  // shorter (never empty).
  Status AddChunk(std::string_view chunk);
  // The same for a chunk whose raw leaf `cid` of `size` bytes the caller has already put
  // into the sink (the file's bytes copied there without passing through here).
  Status AddLeaf(const Cid& cid, uint64_t size);
  // The file's root. Call once, after the last chunk.
  Result<FileLink> Finish();

 private:
  Status Push(size_t level, const FileLink& link);
  Result<FileLink> CloseNode(std::vector<FileLink>& parts);

  BlockSink& sink_;
  size_t max_links_;
  std::vector<std::vector<FileLink>> levels_;  // links not yet under a node, by height
};

}  // namespace tessellor::ipfs
