// The output tree a run writes into, made at start-up (commands/startup.hpp reads the
// configuration and the catalogue around it).
#pragma once

#include "workspace/config.hpp"

namespace tessellor {

// Creates the output tree folders that are missing (one level each; results not checked).
void CreateOutputTree(const Config& config);

}  // namespace tessellor
