// UnixFS nodes in dag-pb, byte for byte as the JavaScript tools (@ipld/unixfs over
// @ipld/dag-pb) encode them, since the same bytes are what give the same CIDs.
//
//   PBNode { repeated PBLink Links = 2; optional bytes Data = 1; }   Links written first
//   PBLink { Hash = 1 (binary CID); Name = 2 (always written, "" in files); Tsize = 3 }
//   Data   { Type = 1; Data = 2; filesize = 3; repeated blocksizes = 4 (unpacked);
//            hashType = 5; fanout = 6 }                              in field order
//
// Links are sorted by the bytes of their names (a name before any longer name it begins),
// stably, so the nameless links of a file keep their order. Tsize is the node's own size
// plus the Tsize of everything it links to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipfs/multiformats.hpp"

namespace tessellor::ipfs {

// UnixFS Data.Type values.
enum class NodeType : uint8_t { kRaw = 0, kDirectory = 1, kFile = 2, kHamtShard = 5 };

// The HAMT of a sharded directory: 256 buckets a node, names placed by murmur3-x64-64.
inline constexpr uint64_t kHamtFanout = 256;
inline constexpr uint64_t kHamtHashType = 0x22;

// A link from a file node to one of its parts: a raw chunk or a lower file node.
struct FileLink {
  Cid cid;
  uint64_t content_size = 0;  // the file bytes under it (blocksizes, filesize)
  uint64_t dag_size = 0;      // the Tsize: every block's bytes under it, its own included
};

// An entry of a directory or of a directory shard.
struct NamedLink {
  std::string name;
  Cid cid;
  uint64_t dag_size = 0;
};

// A File node over `parts`, in order: filesize and one blocksize per part.
std::string EncodeFileNode(std::span<const FileLink> parts);
// A Directory node whose links are `entries`, sorted here.
std::string EncodeDirectoryNode(std::vector<NamedLink> entries);
// A HAMTShard node: `bitfield` is the bucket bitmap as a big-endian number without its
// leading zero bytes; links sorted here.
std::string EncodeHamtShardNode(std::span<const uint8_t> bitfield, std::vector<NamedLink> entries);

// The order dag-pb gives links: by the bytes of their names.
inline bool LinkNameLess(const NamedLink& a, const NamedLink& b) { return a.name < b.name; }

// A node's Tsize: its own bytes and the Tsize of its links.
template <typename Link>
uint64_t DagSize(std::string_view node, std::span<const Link> links) {
  uint64_t size = node.size();
  for (const Link& link : links) size += link.dag_size;
  return size;
}

}  // namespace tessellor::ipfs
