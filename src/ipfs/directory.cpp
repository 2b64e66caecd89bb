// A sharded directory is a hash array mapped trie of fanout 256. The root shard places each
// name in the bucket given by the first eight bits of its hash; a bucket holding one name
// becomes the link "<bucket in two upper-case hex digits><name>" to that entry, a bucket
// holding several becomes the link "<bucket>" to a shard one level down that places them by
// the next eight bits. The shape therefore depends only on the set of names. Each shard's
// Data carries the bitmap of its used buckets (bucket i is bit i of a 256-bit big-endian
// number, leading zero bytes dropped), hashType 0x22 and fanout 256.
#include "ipfs/directory.hpp"

#include <array>
#include <string_view>

#include "base/logger.hpp"
#include "ipfs/murmur3.hpp"

namespace tessellor::ipfs {
namespace {

constexpr std::string_view kNamesCollide =
    "unable to shard the folder: names collide in %v bits of their hash";
// Far deeper than any set of names reaches by chance: 64 levels use 512 bits of hash.
constexpr unsigned kMaxShardDepth = 64;

Result<DirectoryLink> PutNode(const std::string& node, const std::vector<NamedLink>& links,
                              BlockSink& sink) {
  const DirectoryLink link{Cid::Of(kCodecDagPb, node), DagSize<NamedLink>(node, links)};
  if (Status status = sink.Put(link.cid, node); !status.ok()) return status;
  return link;
}

std::string BucketName(unsigned bucket) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[bucket >> 4], kDigits[bucket & 0xf]};
}

// The shard for `entries` at `depth`, and below it every shard it needs.
Result<DirectoryLink> WriteShard(std::vector<NamedLink> entries, unsigned depth, BlockSink& sink) {
  if (depth >= kMaxShardDepth) {
    return Status::Error(FormatMessage(kNamesCollide, {depth * 8}));
  }
  std::array<std::vector<NamedLink>, kHamtFanout> buckets;
  for (NamedLink& entry : entries) {
    buckets[HamtBucket(entry.name, depth)].push_back(std::move(entry));
  }
  std::array<uint8_t, kHamtFanout / 8> bitmap{};
  std::vector<NamedLink> links;
  for (unsigned bucket = 0; bucket < kHamtFanout; ++bucket) {
    std::vector<NamedLink>& held = buckets[bucket];
    if (held.empty()) continue;
    bitmap[bitmap.size() - 1 - bucket / 8] |= static_cast<uint8_t>(1u << (bucket % 8));
    if (held.size() == 1) {
      links.push_back(NamedLink{BucketName(bucket) + held[0].name, held[0].cid, held[0].dag_size});
      continue;
    }
    Result<DirectoryLink> child = WriteShard(std::move(held), depth + 1, sink);
    if (!child.ok()) return child.status();
    links.push_back(NamedLink{BucketName(bucket), child->cid, child->dag_size});
  }
  size_t first = 0;
  while (first < bitmap.size() && bitmap[first] == 0) ++first;
  const std::string node =
      EncodeHamtShardNode(std::span<const uint8_t>(bitmap).subspan(first), links);
  return PutNode(node, links, sink);
}

}  // namespace

unsigned HamtBucket(std::string_view name, unsigned depth) {
  const unsigned frame = depth / 8;
  uint64_t hash = 0;
  if (frame == 0) {
    hash = Murmur3X64_64(name);
  } else {
    std::string key(name);
    key.push_back(static_cast<char>(frame));
    hash = Murmur3X64_64(key);
  }
  return static_cast<unsigned>((hash >> (56 - 8 * (depth % 8))) & 0xff);
}

Result<DirectoryLink> WriteDirectory(std::vector<NamedLink> entries, size_t shard_above,
                                     BlockSink& sink) {
  if (entries.size() > shard_above) return WriteShard(std::move(entries), 0, sink);
  const std::string node = EncodeDirectoryNode(entries);
  return PutNode(node, entries, sink);
}

}  // namespace tessellor::ipfs
