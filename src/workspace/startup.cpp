// Start-up: reading the configuration, creating the output tree and building the layer
// catalogue.
#include "workspace/startup.hpp"

#include <sys/stat.h>

#include "base/logger.hpp"
#include "base/utilities.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

void CreateOutputTree(const Config& config) {
  std::vector<std::string> folders = {config.OutputDirectory};
  for (const OutputFolder& folder : kOutputFolders) {
    if (folder.On(config.Gif.Export, config.Metadata.Export)) {
      folders.push_back(config.OutputDirectory + std::string(folder.name));
    }
  }
  if (config.Animation) {
    folders.push_back(config.OutputDirectory + std::string(kAnimationsFolder.name));
  }
  for (const std::string& folder : folders) {
    struct stat status {};
    if (StatPath(folder, status) != 0) {
      // A folder that cannot be made shows up at the first file written into it.
      (void)MakeDirectory(folder, 0777);
    }
  }
}

InitResult Init() {
  InitResult result;
  result.config = ReadConfig();
  CreateOutputTree(result.config);
  result.layers = ReadLayers(result.config);
  WriteStdout("\n");
  return result;
}

}  // namespace tessellor
