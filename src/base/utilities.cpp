// Path checks and normalisation, the system calls that take configured paths, and the
// background colour parser.
#include "base/utilities.hpp"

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

namespace {

// False, with errno EINVAL, when `path` cannot be handed to the system whole.
bool Passable(const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

int OpenPath(const std::string& path, int flags, mode_t mode) {
  return Passable(path) ? ::open(path.c_str(), flags, mode) : -1;
}

DIR* OpenDirectory(const std::string& path) {
  return Passable(path) ? ::opendir(path.c_str()) : nullptr;
}

int StatPath(const std::string& path, struct stat& status) {
  return Passable(path) ? ::stat(path.c_str(), &status) : -1;
}

int LstatPath(const std::string& path, struct stat& status) {
  return Passable(path) ? ::lstat(path.c_str(), &status) : -1;
}

int MakeDirectory(const std::string& path, mode_t mode) {
  return Passable(path) ? ::mkdir(path.c_str(), mode) : -1;
}

bool ValidathPath(const std::string& path) {
  struct stat status {};
  if (StatPath(path, status) == 0) return true;
  // Not there yet: usable when a file can be made in its place. O_EXCL makes the probe
  // only where nothing is: a symbolic link whose target is missing is not followed (the
  // probe would land at the target, and removing it would take the link instead), and a
  // file that appears meanwhile is not truncated. Only a file this check created is
  // removed again, so a passing check leaves nothing behind.
  int fd = OpenPath(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

bool PathWouldBeUsable(const std::string& path) {
  struct stat status {};
  if (StatPath(path, status) == 0) return true;
  // Opening for creation fails unless only the last component is missing: a NUL byte, a
  // missing or unreadable folder on the way, an empty path, a name ending in "/" (a file
  // cannot be made there) or a component that is too long all end here. So does a
  // symbolic link whose target is missing, which the probe refuses too.
  if (errno != ENOENT || path.empty() || path.back() == '/' || LstatPath(path, status) == 0) {
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (StatPath(parent, status) != 0 || !S_ISDIR(status.st_mode)) return false;
  // Creating an entry needs write and search permission on the folder (and a file system
  // mounted for writing), judged with the effective ids as open(2) would.
  return ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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
