// Seeds given on the command line: one spelling for every --seed, and the seed a public
// text (a block hash, a phrase announced ahead) stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessellor {

// A seed is plain decimal digits within the unsigned 64-bit range: no sign, no spaces, no
// base prefix, so one seed has one spelling. nullopt for anything else.
std::optional<uint64_t> ParseSeed(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The seed of a text: the first 8 bytes, big-endian, of the SHA-256 of its bytes (UTF-8).
uint64_t SeedOfText(std::string_view text);

}  // namespace tessellor
