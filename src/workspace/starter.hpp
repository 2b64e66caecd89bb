// A starting workspace, as `tessellor init` writes it: config.json with every key at a
// starting value and an empty folder per layer, or the sample creatures drawn in. Never
// replaces a file and never writes through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.hpp"

namespace tessellor {

enum class StarterKind {
  kEmpty,           // the starting config.json and one empty folder per configured layer
  kSample,          // the sample workspace: its config.json and the creatures' layers drawn in
  kAnimatedSample,  // the animated sample: its config.json and its layers, animated and still
  kGroupedSample,   // the grouped sample: creatures and robots, a trait drawn at two depths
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

// What AdoptLayers wrote and found; paths as shown to the user.
struct AdoptedWorkspace {
  std::string config_file;
  std::string layers_folder;        // ends in "/"
  std::vector<std::string> layers;  // the layer folders configured, bottom layer first
  uint32_t width = 0;               // the canvas, from the first picture
  uint32_t height = 0;
  std::string canvas_from;  // that picture
  // Pictures of another size than the canvas: "<path> (<w>x<h>)", and the files that do
  // not decode as pictures: "<path> (<reason>)".
  std::vector<std::string> mismatched;
  std::vector<std::string> undecodable;
};

// Writes config.json for the layer folders already in `dir`/layers: the starting
// configuration with one layer per folder (not hidden), in the order of their names or in
// `order` (each name a folder there; the others are left out), each with opacity 1, and
// the canvas of the first picture of the first layer. Reads the pictures, never changes
// them. Refused when `dir` holds config.json, has no layers folder, or no picture decodes.
Result<AdoptedWorkspace> AdoptLayers(const std::string& dir, const std::vector<std::string>& order);

// Whether `dir` holds a layers folder with a file in one of its layer folders (not a link,
// nothing hidden): init adopts it then.
bool HoldsLayers(const std::string& dir);

}  // namespace tessellor
