// The start-up the commands share: the configuration, the output tree and the layer
// catalogue, read in the order a run needs them, and the output folder's lock. Each step's
// failure ends the process here, with the line the run prints for it; the workspace and
// base code beneath return their failures as values.
#pragma once

#include <string>
#include <vector>

#include "base/folder_lock.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/groups.hpp"

namespace tessellor::commands {

// Reads, checks and normalises "./config.json", announcing each fallback. Returns only on
// success; a failure ends the process through Console.Error.
Config ReadConfig();

// The layer catalogue (ReadCatalogue); a failure ends the process with its fatal line. The
// commands over one list of layers refuse a grouped configuration here.
std::vector<Layer> ReadLayers(const Config& config);

// FolderLock::Take; a refusal ends the process (exit 1) with its line.
FolderLock LockFolderOrEnd(const std::string& path, LockMode mode);

struct StartedRun {
  Config config;
  std::vector<Layer> layers;           // without groups
  std::vector<CatalogueGroup> groups;  // with groups
};

// The run's start-up: configuration, output tree, catalogue (of the layers or of the
// groups), then an empty line on standard output.
StartedRun StartRun();

}  // namespace tessellor::commands
