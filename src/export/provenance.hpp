// The provenance hash of a collection: the SHA-256 of every token's picture, in token
// order, as lower-case hex; those digests concatenated into one string; the SHA-256 of
// that string, in lower-case hex, is the provenance hash.
#pragma once

#include <string>
#include <vector>

#include "base/status.hpp"

namespace tessellor {

// One token's picture: a name for messages and an open regular file, read from offset 0
// with pread (the descriptor's offset is neither used nor moved).
struct TokenFile {
  std::string name;
  int fd = -1;
};

struct Provenance {
  std::vector<std::string> digests;  // one per token, in the order given, 64 hex characters
  std::string hash;                  // SHA-256 of the digests concatenated, 64 hex characters
};

// SHA-256 of the whole file, read in 1 MiB pieces, as lower-case hex.
// "unable to read <name> due to an error: <reason>" on failure.
Result<std::string> FileSha256Hex(const TokenFile& file);
// SHA-256 of the concatenated `digests`, as lower-case hex.
std::string ProvenanceHash(const std::vector<std::string>& digests);
// Both: each file's digest, then the hash over them.
Result<Provenance> ComputeProvenance(const std::vector<TokenFile>& files);

}  // namespace tessellor
