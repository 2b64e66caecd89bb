/*
 * Builds the protobuf bytes of file, directory and shard nodes by appending fields to strings.
 * Each encoder first serialises the inner Data message, then writes the links and wraps that
 * message as the node's last field. Nested messages are completed in their own string because
 * their length precedes them. Field order and sorting shape the bytes, and so the node's hash.
 */
#include "ipfs/unixfs.hpp"

#include <algorithm>

namespace tessellor::ipfs {
namespace {

// Protobuf wire types.
constexpr uint8_t kVarint = 0;
constexpr uint8_t kLengthDelimited = 2;

// The key is a single byte, so field must stay below 16. Field 2 with wire type 2 gives (2 << 3) |
// 2 = 0x12.
void AppendKey(std::string& out, uint8_t field, uint8_t wire_type) {
  out.push_back(static_cast<char>((field << 3) | wire_type));
}

void AppendVarintField(std::string& out, uint8_t field, uint64_t value) {
  AppendKey(out, field, kVarint);
  AppendVarint(out, value);
}

void AppendBytesField(std::string& out, uint8_t field, std::string_view bytes) {
  AppendKey(out, field, kLengthDelimited);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

// One PBLink, framed as field 2 of the PBNode.
void AppendLink(std::string& node, const Cid& cid, std::string_view name, uint64_t tsize) {
  std::string link;
  std::string hash;
  cid.AppendBytes(hash);
  AppendBytesField(link, 1, hash);
  AppendBytesField(link, 2, name);
  AppendVarintField(link, 3, tsize);
  AppendBytesField(node, 2, link);
}

// Sorts the caller's vector in place; both callers pass their own by-value parameter.
std::string EncodeNamedNode(std::vector<NamedLink>& entries, std::string_view data) {
  std::stable_sort(entries.begin(), entries.end(), LinkNameLess);
  std::string node;
  for (const NamedLink& entry : entries) AppendLink(node, entry.cid, entry.name, entry.dag_size);
  AppendBytesField(node, 1, data);
  return node;
}

}  // namespace

std::string EncodeFileNode(std::span<const FileLink> parts) {
  std::string data;
  AppendVarintField(data, 1, static_cast<uint8_t>(NodeType::kFile));
  // Parts of 100 and 50 bytes give filesize 150 and blocksizes 100, 50. With no parts, filesize is
  // still written, as 0.
  uint64_t filesize = 0;
  for (const FileLink& part : parts) filesize += part.content_size;
  AppendVarintField(data, 3, filesize);
  for (const FileLink& part : parts) AppendVarintField(data, 4, part.content_size);

  std::string node;
  // Only an estimate to limit regrowth; the string still grows if links need more.
  node.reserve(parts.size() * 48 + data.size() + 8);
  for (const FileLink& part : parts) AppendLink(node, part.cid, "", part.dag_size);
  AppendBytesField(node, 1, data);
  return node;
}

std::string EncodeDirectoryNode(std::vector<NamedLink> entries) {
  std::string data;
  AppendVarintField(data, 1, static_cast<uint8_t>(NodeType::kDirectory));
  return EncodeNamedNode(entries, data);
}

std::string EncodeHamtShardNode(std::span<const uint8_t> bitfield, std::vector<NamedLink> entries) {
  std::string data;
  AppendVarintField(data, 1, static_cast<uint8_t>(NodeType::kHamtShard));
  // An empty bitfield leaves field 2 out altogether instead of writing it with length 0.
  if (!bitfield.empty()) {
    AppendBytesField(
        data, 2, std::string_view(reinterpret_cast<const char*>(bitfield.data()), bitfield.size()));
  }
  AppendVarintField(data, 5, kHamtHashType);
  AppendVarintField(data, 6, kHamtFanout);
  return EncodeNamedNode(entries, data);
}

}  // namespace tessellor::ipfs
