// The start-up step: the configuration, the output tree and the layer catalogue, in the
// order a run needs them.
#pragma once

#include <vector>

#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor {

struct InitResult {
  Config config;
  std::vector<Layer> layers;
};

// Start-up: configuration, output tree, catalogue, then an empty line on standard output.
InitResult Init();

// Creates the output tree folders that are missing (one level each; results not checked).
void CreateOutputTree(const Config& config);

}  // namespace tessellor
