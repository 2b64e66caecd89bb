// Path checks and normalisation, and the background colour parser.
#include "utilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool PathWouldBeUsable(const std::string& whole_path) {
  // The system calls see the path up to its first NUL byte, and so does this.
  const std::string path = whole_path.c_str();
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return true;
  // Opening for creation fails unless only the last component is missing: a missing or
  // unreadable folder on the way, an empty path, a name ending in "/" (a file cannot be
  // made there) or a component that is too long all end here.
  if (errno != ENOENT || path.empty() || path.back() == '/') {
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  // Creating an entry needs write and search permission on the folder (and a file system
  // mounted for writing), judged with the effective ids as open(2) would.
  return ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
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
