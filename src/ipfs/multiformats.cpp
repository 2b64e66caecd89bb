/*
 * Builds the binary and text forms of content identifiers. Cid::Of hashes a block into a digest,
 * Bytes puts a four-byte prefix before it, and ToString runs that binary form through Base32Lower.
 * The varint functions stand apart from this path, and nothing here keeps state between calls.
 */
#include "ipfs/multiformats.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace tessellor::ipfs {

// 300 becomes 0xAC 0x02: its low seven bits with the high bit set, then the remaining 2. Zero
// still takes one byte.
void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

std::string Base32Lower(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;  // bits not yet written, right-aligned
  int bits = 0;
  for (const uint8_t byte : bytes) {
    // At most 4 bits remain from the previous byte, so at most 12 are pending; bits already
    // written shift out of the top unread.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(kAlphabet[(buffer >> bits) & 0x1f]);
    }
  }
  // A CID's 36 bytes are 288 bits: 57 full characters and 3 bits over, padded with zeros on the
  // right for the 58th.
  if (bits > 0) {
    text.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
  }
  return text;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

Cid Cid::Of(uint8_t codec, std::string_view block) { return Cid{codec, Sha256(block)}; }

std::array<uint8_t, kCidSize> Cid::Bytes() const {
  std::array<uint8_t, kCidSize> bytes{};
  bytes[0] = kCidVersion1;
  // A single byte is a complete varint only below 0x80, so a larger codec would not fit this
  // layout.
  bytes[1] = codec;
  bytes[2] = kMultihashSha256;
  bytes[3] = kSha256Size;
  std::copy(digest.begin(), digest.end(), bytes.begin() + 4);
  return bytes;
}

void Cid::AppendBytes(std::string& out) const {
  const auto bytes = Bytes();
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Cid::ToString() const {
  std::string text(1, 'b');  // the multibase prefix of base32 in lower case
  text += Base32Lower(Bytes());
  return text;
}

}  // namespace tessellor::ipfs
