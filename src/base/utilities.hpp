// Path checks and normalisation, the system calls that take configured paths, and the
// background colour parser.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tessellor {

// True when `path` exists, or when an empty file could be created there (the probe file
// is removed again). Nothing that is already there is changed: a symbolic link whose
// target is missing fails, and neither it nor its target's folder is touched.
bool ValidathPath(const std::string& path);

// The system calls made on paths built from configured texts. A text may hold a NUL byte
// (JSON writes it as "\u0000"); handed to the system as a C string, the path would end
// there and name another file. Such a path is refused the way the system refuses an
// unusable one: -1 (nullptr for OpenDirectory) with errno set to EINVAL.
int OpenPath(const std::string& path, int flags, mode_t mode = 0);
DIR* OpenDirectory(const std::string& path);
int StatPath(const std::string& path, struct stat& status);
int LstatPath(const std::string& path, struct stat& status);
int MakeDirectory(const std::string& path, mode_t mode);

// ValidathPath's answer decided without creating anything: true when `path` exists, or
// when its parent folder exists and lets this process create an entry in it. It can
// differ from the probe where only creating tells: a file system full of inodes, or a
// security module or a network file system refusing what the permissions allow.
bool PathWouldBeUsable(const std::string& path);

// `path` with a "/" appended unless it is empty or already ends in "/".
std::string FormatPath(const std::string& path);

// `text` with ASCII letters lowercased and every other byte as it is: the matching of
// configured layer and element names, which ignores ASCII letter case only.
std::string AsciiLower(std::string_view text);

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// The one error value of ParseHexColor.
struct ColorError {
  std::string_view text;
};
extern const ColorError* const errInvalidFormat;

struct ParsedColor {
  Rgba color;
  const ColorError* error = nullptr;  // nullptr or errInvalidFormat
};

// "#rgb" or "#rrggbb" to an opaque colour; anything else gives errInvalidFormat.
ParsedColor ParseHexColor(std::string_view text);

}  // namespace tessellor
