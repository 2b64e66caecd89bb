/*
 * Hashes a byte string into two 64-bit halves. Whole 16-byte blocks pass through two lanes that
 * feed each other, then the 0 to 15 leftover bytes and the length are folded in before a final
 * mix. Sums and products wrap modulo 2^64, which the algorithm counts on.
 */
#include "ipfs/murmur3.hpp"

#include <cstddef>

namespace tessellor::ipfs {
namespace {

constexpr uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kC2 = 0x4cf5ad432745937fULL;

// r has to stay within 1 to 63, because a shift by 64 is undefined.
constexpr uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr uint64_t Fmix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// Eight bytes as a little-endian number, whatever the machine's order.
uint64_t LoadLittle(const unsigned char* p, size_t count) {
  uint64_t value = 0;
  // Runs from the last byte down so that p[0] ends lowest: bytes 01 02 give 0x0201. A count above
  // 8 would shift the highest bytes out.
  for (size_t i = count; i-- > 0;) {
    value = (value << 8) | p[i];
  }
  return value;
}

}  // namespace

std::array<uint64_t, 2> Murmur3X64_128(std::string_view key, uint32_t seed) {
  const auto* data = reinterpret_cast<const unsigned char*>(key.data());
  const size_t length = key.size();
  const size_t blocks = length / 16;
  uint64_t h1 = seed;
  uint64_t h2 = seed;

  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k1 = LoadLittle(data + i * 16, 8);
    uint64_t k2 = LoadLittle(data + i * 16 + 8, 8);
    k1 *= kC1;
    k1 = Rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
    h1 = Rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= kC2;
    k2 = Rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
    h2 = Rotl(h2, 31);
    // h1 already holds this block's update here, so the lanes cannot be swapped.
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }

  // The tail: up to 15 bytes, the first eight into k1 and the rest into k2.
  const unsigned char* tail = data + blocks * 16;
  const size_t rest = length & 15;
  if (rest > 8) {
    uint64_t k2 = LoadLittle(tail + 8, rest - 8);
    k2 *= kC2;
    k2 = Rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
  }
  if (rest > 0) {
    uint64_t k1 = LoadLittle(tail, rest < 8 ? rest : 8);
    k1 *= kC1;
    k1 = Rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
  }

  // Without the length, "" and a single zero byte would hash alike under one seed, since a zero
  // tail leaves h1 unchanged.
  h1 ^= length;
  h2 ^= length;
  h1 += h2;
  h2 += h1;
  h1 = Fmix(h1);
  h2 = Fmix(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

}  // namespace tessellor::ipfs
