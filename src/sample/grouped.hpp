// The grouped sample: two kinds of creature with their own layers, and a trait drawn at two
// depths. `tessellor init --sample --groups` draws it from here.
#pragma once

#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "sample/drawing.hpp"

namespace tessellor::sample {

// Every layer folder of the grouped sample, at kCreatureSize: the creatures' background,
// body, eyes, mouth and sparkle, their hair and its back, and the robots' bodies, eyes and
// antennas.
std::vector<DrawnLayer> GroupedLayers();

// Draws every layer folder into `layers`. Stops at the first failure, naming the file.
Status WriteGroupedLayers(const Folder& layers);

// The grouped sample's config.json: the groups "Creature" (by weight) and "Robot" (exactly
// two), the creatures' "Hair" with its part "Hair Back" behind the body.
std::string_view GroupedSampleConfig();

}  // namespace tessellor::sample
