// One-of-ones: finished artworks made by hand, kept as PNGs in a folder of the workspace
// and placed among the generated artworks of a run. Each "<stem>.png" may have a
// "<stem>.json" beside it, { "name": <text>, "attributes": [{"trait_type": <text>,
// "value": <text>}, ...] } (both members optional), and a "<stem>.gif" to publish as its
// animation. The folder is read as one received from outside: only regular files beneath
// it, no symbolic link leading out, each file within a size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.hpp"
#include "workspace/config.hpp"

namespace tessellor {

// A one-of-one's document is a name and a few attributes.
inline constexpr uint64_t kLargestOneOfOneDocument = uint64_t{1} << 20;

struct OneOfOne {
  std::string stem;  // the file name without ".png"
  std::string path;  // the PNG's path as messages show it: folder + stem + ".png"
  // From "<stem>.json"; without one, the run's own name ("<prefix>-<edition>") and no
  // attributes.
  std::optional<std::string> name;
  std::vector<std::pair<std::string, std::string>> attributes;  // (trait_type, value)
  std::string sha1;  // lowercase hex SHA-1 of the PNG's bytes: the artwork's dna
  std::string png;   // the PNG's bytes, written as the still unchanged
  std::string gif;   // the bytes of "<stem>.gif"; empty without one
};

// Lowercase hexadecimal SHA-1 of `bytes` (40 characters).
std::string Sha1Hex(std::string_view bytes);

// Reads every one-of-one of `settings.Directory`, in file-name order, each checked: a PNG
// (decoded by the program's own decoder) of exactly `width` x `height` pixels, its
// document of the shape above, its GIF one that decodes at the same size; sizes are
// compared as the headers declare them before anything is decoded. Files of other
// extensions and names starting with "." are left alone; ".PNG", ".Json" and the like are
// refused, naming the lower-case name that would be read. The failure names the file:
// "unable to use <path> due to an error: <reason>", or the folder when it cannot be read.
Result<std::vector<OneOfOne>> ReadOneOfOnes(const OneOfOnesSettings& settings, uint64_t width,
                                            uint64_t height);

// The SHA-1 (as Sha1Hex) and byte size of every "<stem>.png" of the folder that can be
// read, for recognising one-of-ones in a collection; unreadable files and a missing
// folder give nothing (the run refuses them, the reader only looks).
struct OneOfOneFingerprint {
  std::string stem;
  std::string sha1;
  uint64_t size = 0;
};
// Given a canvas, only PNGs of `width` x `height` are read, within the bytes such a picture
// may take; without one, any PNG up to the largest canvas.
std::vector<OneOfOneFingerprint> FingerprintOneOfOnes(const OneOfOnesSettings& settings,
                                                      uint64_t width = 0, uint64_t height = 0);

// The canvas a one-of-one must match: artwork.width and artwork.height as the writers
// truncate them.
std::pair<uint64_t, uint64_t> OneOfOneCanvas(const Config& config);

// The edition (1-based, within `first` .. `first + count - 1`) of each one-of-one, in
// their order. Listed editions are checked: as many as there are one-of-ones, none repeated,
// each within the range. "random" draws distinct editions uniformly from `random`. The
// failure says what is wrong and names the folder.
Result<std::vector<uint64_t>> PlaceOneOfOnes(const OneOfOnesSettings& settings, size_t one_of_ones,
                                             uint64_t first, uint64_t count,
                                             std::mt19937_64& random);

}  // namespace tessellor
