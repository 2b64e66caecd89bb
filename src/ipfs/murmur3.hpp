// MurmurHash3 x64 128-bit (Austin Appleby's reference, public domain), and the 64-bit form
// UnixFS uses to place the entries of a sharded directory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessellor::ipfs {

// The two 64-bit halves {h1, h2} of MurmurHash3_x64_128. The reference writes them out in
// the machine's byte order, h1 first; on a little-endian machine those 16 bytes are what
// its verification test hashes.
std::array<uint64_t, 2> Murmur3X64_128(std::string_view key, uint32_t seed = 0);

// "murmur3-x64-64" (multihash code 0x22) as the UnixFS tools compute it: h1 of
// MurmurHash3_x64_128 with seed 0, read as the big-endian bytes of h1, most significant
// bit first.
inline uint64_t Murmur3X64_64(std::string_view key) { return Murmur3X64_128(key)[0]; }

}  // namespace tessellor::ipfs
