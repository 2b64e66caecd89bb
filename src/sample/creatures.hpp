// The sample creatures: the layers `make workspace` and `tessellor init --sample` draw, and
// the configuration that goes with them.
#pragma once

#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "sample/drawing.hpp"

namespace tessellor::sample {

// The side of every sample picture, in pixels.
inline constexpr int kCreatureSize = 512;

// The sample's layers, bottom first: background, body, eyes, mouth, hat and sparkle (drawn
// over everything, left out of the identity by the configuration). Nothing is drawn until
// an element's `draw` is called.
std::vector<DrawnLayer> CreatureLayers();

// Draws every sample layer into its sub-folder of `layers`. Stops at the first failure,
// naming the file.
Status WriteCreatureLayers(const Folder& layers);

// The sample workspace's config.json, byte for byte examples/config.json (built in).
std::string_view CreatureConfig();

}  // namespace tessellor::sample
