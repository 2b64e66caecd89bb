// Console lines as a test reads them, and the DNA id computed with OpenSSL.
#include "support/console.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string_view>

namespace tessellor::test_support {

// Splits captured console text into lines, checks and cuts the timestamp in front of them, and
// computes a digest id to compare with the program's. StripTimestamps edits the strings it gets
// from Lines in place; DnaId stands apart, and nothing is kept between calls. An empty stream
// gives no lines, while "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(stream.substr(start));
      break;
    }
    lines.push_back(stream.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> StripTimestamps(const std::string& stream) {
  if (!stream.empty() && stream.back() != '\n') {
    ADD_FAILURE() << "console stream does not end with a line feed: " << stream;
  }
  // "YYYY/MM/DD HH:MM:SS ": digits everywhere but at these positions.
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  std::vector<std::string> lines = Lines(stream);
  for (std::string& line : lines) {
    bool ok = line.size() >= kShape.size();
    for (size_t i = 0; ok && i < kShape.size(); ++i) {
      ok = kShape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    }
    if (ok) {
      line.erase(0, kShape.size());
    } else {
      ADD_FAILURE() << "console line without a timestamp: \"" << line << "\"";
    }
  }
  return lines;
}

std::string DnaId(const std::string& clean) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-1 yields 20 bytes, which become 28 Base64 characters, so 64 bytes also hold the NUL that
  // EVP_EncodeBlock adds; the returned length leaves that NUL out.
  EVP_Digest(clean.data(), clean.size(), digest, &size, EVP_sha1(), nullptr);
  unsigned char text[64];
  const int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

}  // namespace tessellor::test_support
