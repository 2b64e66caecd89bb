/*
 * Turns text into 64-bit seeds, by strict decimal parsing or by hashing its bytes, and checks
 * UTF-8 separately: hashing accepts any bytes.
 */
#include "base/seed.hpp"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <charconv>

namespace tessellor {

std::optional<uint64_t> ParseSeed(std::string_view text) {
  uint64_t seed = 0;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, seed);
  // Comparing `end` with `last` refuses trailing characters: "12x" parses as 12 but stops early.
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return seed;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
    // Negative means malformed; stopping at zero too guarantees that `i` advances.
    if (length <= 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

uint64_t SeedOfText(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  uint64_t seed = 0;
  // Shifting puts digest[0] in the top byte whatever the host's byte order.
  for (int i = 0; i < 8; ++i) seed = seed << 8 | digest[i];
  return seed;
}

}  // namespace tessellor
