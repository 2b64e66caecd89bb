// The output tree made at start-up.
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
  for (const std::string& folder : folders) {
    struct stat status {};
    if (StatPath(folder, status) != 0) {
      // A folder that cannot be made shows up at the first file written into it.
      (void)MakeDirectory(folder, 0777);
    }
  }
}

}  // namespace tessellor
