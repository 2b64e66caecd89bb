// The commands' start-up steps, each ending the process on failure.
#include "commands/startup.hpp"

#include "base/constants.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "workspace/startup.hpp"

namespace tessellor::commands {

// Turns results returned as values into either a usable object or the end of the process. StartRun
// reads the configuration first, because the output tree and the catalogue both depend on it, then
// fills either the layers or the groups and leaves the other list empty. Moving a value out of a
// result relies on the failure branch above it not returning.
Config ReadConfig() {
  Console.Loading(kReadingFile, {CONFIG_FILE});
  ConfigReading reading = ReadConfigQuietly(ValidathPath);
  if (!reading.status.ok()) {
    Console.Error(kUnableToRead, {CONFIG_FILE, reading.status.message()});
  }
  for (const ConfigFallback& fallback : reading.fallbacks) {
    Console.Warning(fallback.warning);
    Console.Loading(fallback.loading, {fallback.value});
  }
  Console.Success(kConfigurationDone);
  return std::move(reading.config);
}

std::vector<Layer> ReadLayers(const Config& config) {
  // Checked before ReadCatalogue, so a grouped configuration ends here with its own message
  // instead of a catalogue error.
  if (!config.Groups.empty()) Console.Error(kNotWithGroups, {"this command"});
  Result<std::vector<Layer>> layers = ReadCatalogue(config);
  if (!layers.ok()) FatalLine(layers.message());
  return std::move(*layers);
}

FolderLock LockFolderOrEnd(const std::string& path, LockMode mode) {
  Result<FolderLock> lock = FolderLock::Take(path, path, mode);
  if (!lock.ok()) Console.Error("%v", {lock.message()});
  return std::move(*lock);
}

StartedRun StartRun() {
  StartedRun started;
  started.config = ReadConfig();
  CreateOutputTree(started.config);
  if (started.config.Groups.empty()) {
    started.layers = ReadLayers(started.config);
  } else {
    Result<std::vector<CatalogueGroup>> groups = ReadGroupCatalogue(started.config);
    if (!groups.ok()) FatalLine(groups.message());
    started.groups = std::move(*groups);
  }
  WriteStdout("\n");
  return started;
}

}  // namespace tessellor::commands
