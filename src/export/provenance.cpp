/*
 * Streams each picture through OpenSSL's SHA-256, then hashes the joined hex texts; ProvenanceHash
 * also works alone for a caller that already holds the digests.
 */
#include "export/provenance.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "ipfs/multiformats.hpp"

namespace tessellor {
namespace {

constexpr size_t kReadPiece = 1024 * 1024;

}  // namespace

Result<std::string> FileSha256Hex(const TokenFile& file) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::string piece(kReadPiece, '\0');
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(file.fd, piece.data(), piece.size(), offset);
    if (got < 0) {
      // A signal cut the read short before it gave any bytes; `offset` has not moved, so the same
      // piece is asked for again.
      if (errno == EINTR) continue;
      return Status::Error(FormatMessage(kUnableToRead, {file.name, SystemError(errno)}));
    }
    if (got == 0) break;
    // A read may fill only part of `piece`, so just `got` bytes count here and in `offset`; an
    // empty file yields the digest of no bytes.
    EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(got));
    offset += got;
  }
  ipfs::Sha256Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  return ipfs::ToHex(digest);
}

std::string ProvenanceHash(const std::vector<std::string>& digests) {
  std::string joined;
  // Two hex characters per digest byte: 100 digests of 64 characters reserve 6400.
  joined.reserve(digests.size() * 2 * ipfs::kSha256Size);
  for (const std::string& digest : digests) joined += digest;
  return ipfs::ToHex(ipfs::Sha256(joined));
}

Result<Provenance> ComputeProvenance(const std::vector<TokenFile>& files) {
  Provenance provenance;
  provenance.digests.reserve(files.size());
  for (const TokenFile& file : files) {
    Result<std::string> digest = FileSha256Hex(file);
    // One unreadable file ends the whole computation, since a hash over fewer pictures would look
    // just as valid.
    if (!digest.ok()) return digest.status();
    provenance.digests.push_back(std::move(*digest));
  }
  provenance.hash = ProvenanceHash(provenance.digests);
  return provenance;
}

}  // namespace tessellor
