// The layer catalogue: the elements of every configured layer, read from the layer folders
// and weighted by their file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "workspace/config.hpp"

namespace tessellor {

struct Element {
  std::string Name;
  std::string Path;
  int64_t Weight = 1;
};

struct Layer {
  std::string Name;
  float Opacity = 0;
  bool ByPassDNA = false;
  std::vector<Element> Elements;
};

// What a layer file's name gives: the text before its first "." split at the delimiter;
// exactly two pieces with a non-empty second give the name and the weight, anything else
// the whole stem and weight 1. The name is lower-cased. A weight text that is not a
// signed decimal within 64 bits leaves `Fault` ("not a number" or "out of range").
struct ElementFileName {
  std::string Name;
  int64_t Weight = 1;
  std::string WeightText;  // the second piece, when the name has one
  std::string Fault;       // empty unless the weight text is refused
};
ElementFileName ParseElementFileName(std::string_view file_name, std::string_view delimiter);

// One configured layer as read from its folder, every fault noted instead of ending the
// process.
struct LayerScan {
  std::string directory;  // the layer folder, as listed
  Layer layer;            // the elements whose names could be read, in catalogue order
  // The faults a run meets here, in the order it meets them, each in its fatal line's
  // words: a listing failure (then there are no elements), or unreadable weights.
  std::vector<std::string> faults;
  bool listed = true;
};

// Lists every configured layer folder as ReadCatalogue does; writes nothing on the console.
std::vector<LayerScan> ScanLayers(const Config& config);

// Builds the layer catalogue from the layers directory, telling the console as it reads.
// The failure is the first fault met, a layer directory that cannot be listed or a bad
// weight, in its fatal line's words.
Result<std::vector<Layer>> ReadCatalogue(const Config& config);

}  // namespace tessellor
