// Path checks and normalisation, and the background colour parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessellor {

// True when `path` exists, or when an empty file could be created there (the probe file
// is removed again).
bool ValidathPath(const std::string& path);

// ValidathPath's answer decided without creating anything: true when `path` exists, or
// when its parent folder exists and lets this process create an entry in it. It can
// differ from the probe where only creating tells: a file system full of inodes, a
// security module or a network file system refusing what the permissions allow, or a
// dangling symbolic link at `path` (the probe creates its target).
bool PathWouldBeUsable(const std::string& path);

// `path` with a "/" appended unless it is empty or already ends in "/".
std::string FormatPath(const std::string& path);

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
