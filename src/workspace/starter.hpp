// A starting workspace, as `tessellor init` writes it: config.json with every key at a
// starting value and an empty folder per layer, or the sample creatures drawn in. Never
// replaces a file and never writes through a symbolic link.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.hpp"

namespace tessellor {

enum class StarterKind {
  kEmpty,           // the starting config.json and one empty folder per configured layer
  kSample,          // the sample workspace: its config.json and the creatures' layers drawn in
  kAnimatedSample,  // the animated sample: its config.json and its layers, animated and still
};

// What WriteStarterWorkspace wrote; paths as shown to the user ("./config.json").
struct StarterWorkspace {
  std::string config_file;
  std::string layers_folder;        // ends in "/"
  std::vector<std::string> layers;  // the layer folders made under it, bottom layer first
  std::size_t pictures = 0;         // the elements drawn into them (the samples')
  std::size_t animated = 0;         // how many of them are animated (the animated sample's)
};

// Writes a starting workspace of `kind` into `dir`, made with its parents when missing
// (a symbolic link in `dir` itself is followed: the user named it). Before anything is
// written it checks that nothing is in the way: a failure names the first thing found
// (config.json in `dir`, anything in the layers folder, a symbolic link or a file where a
// folder of the layers path goes) and writes nothing. The layer folders and pictures come
// first and config.json last, so an interrupted init leaves no configuration behind.
Result<StarterWorkspace> WriteStarterWorkspace(const std::string& dir, StarterKind kind);

}  // namespace tessellor
