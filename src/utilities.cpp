// Path checks and normalisation, and the background colour parser.
#include "utilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessellor {

namespace {
constexpr ColorError kInvalidFormat{
    "invalid background color provided!!! please add like `#f2d3a2`"};
}  // namespace

const ColorError* const errInvalidFormat = &kInvalidFormat;

bool ValidathPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return true;
  // Not there yet: usable when a file can be made in its place. The probe is removed
  // again, so a passing check leaves nothing behind.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

std::string FormatPath(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

namespace {

// One hex digit; anything else counts as 0 and marks the colour as invalid.
uint8_t HexDigit(char c, bool& valid) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  valid = false;
  return 0;
}

}  // namespace

ParsedColor ParseHexColor(std::string_view text) {
  ParsedColor parsed;
  parsed.color.a = 255;
  if (text.empty() || text[0] != '#') {
    parsed.error = errInvalidFormat;
    return parsed;
  }
  bool valid = true;
  if (text.size() == 4) {
    parsed.color.r = static_cast<uint8_t>(HexDigit(text[1], valid) * 17);
    parsed.color.g = static_cast<uint8_t>(HexDigit(text[2], valid) * 17);
    parsed.color.b = static_cast<uint8_t>(HexDigit(text[3], valid) * 17);
  } else if (text.size() == 7) {
    parsed.color.r = static_cast<uint8_t>(HexDigit(text[1], valid) * 16 + HexDigit(text[2], valid));
    parsed.color.g = static_cast<uint8_t>(HexDigit(text[3], valid) * 16 + HexDigit(text[4], valid));
    parsed.color.b = static_cast<uint8_t>(HexDigit(text[5], valid) * 16 + HexDigit(text[6], valid));
  } else {
    valid = false;
  }
  if (!valid) parsed.error = errInvalidFormat;
  return parsed;
}

}  // namespace tessellor
