// Content identifiers as IPFS tools write and print them: unsigned varints, sha2-256
// multihashes, CIDv1 in binary and as base32 text with the multibase prefix `b`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessellor::ipfs {

// Multicodec codes: the block formats a CID names, and the sha2-256 multihash.
inline constexpr uint8_t kCodecRaw = 0x55;    // the bytes of a file chunk as they are
inline constexpr uint8_t kCodecDagPb = 0x70;  // a protobuf PBNode (UnixFS files, folders)
inline constexpr uint8_t kMultihashSha256 = 0x12;
inline constexpr uint8_t kCidVersion1 = 0x01;

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// The binary CID: version, codec, multihash code and length (one byte each for these
// codes), then the digest. Every CID written here has this length, which lets the CAR
// header be written before the root is known and patched in place afterwards.
inline constexpr size_t kCidSize = 4 + kSha256Size;

// Unsigned LEB128, the multiformats varint: seven bits a byte, least significant group
// first, the high bit set on every byte but the last.
void AppendVarint(std::string& out, uint64_t value);
// The number of bytes AppendVarint writes for `value` (1 to 10).
size_t VarintSize(uint64_t value);

// RFC 4648 base32 in lower case without padding, as multibase `b` uses it.
std::string Base32Lower(std::span<const uint8_t> bytes);

// SHA-256 of `bytes` (OpenSSL).
Sha256Digest Sha256(std::string_view bytes);
// Lower-case hexadecimal of a digest, two characters a byte.
std::string ToHex(std::span<const uint8_t> bytes);

// A CIDv1 with a sha2-256 multihash.
struct Cid {
  uint8_t codec = kCodecRaw;
  Sha256Digest digest{};

  // The CID of `block` encoded with `codec`.
  static Cid Of(uint8_t codec, std::string_view block);
  // The binary form (kCidSize bytes), as links and CAR files hold it.
  std::array<uint8_t, kCidSize> Bytes() const;
  void AppendBytes(std::string& out) const;
  // "b" and the base32 of the binary form: "bafk..." for raw, "bafy..." for dag-pb.
  std::string ToString() const;

  friend bool operator==(const Cid&, const Cid&) = default;
};

}  // namespace tessellor::ipfs
