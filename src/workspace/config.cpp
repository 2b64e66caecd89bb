// Reading "./config.json": the file's bytes through the strict reader, then the checks
// that refuse a setting or put a default in its place.
#include "workspace/config.hpp"

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "workspace/config_text.hpp"

namespace tessellor {

ConfigReading ReadConfigQuietly(bool (*path_usable)(const std::string&), ConfigKeys* keys) {
  std::string bytes;
  if (Status read = ReadWholeFile(std::string(CONFIG_FILE), bytes); !read.ok()) {
    ConfigReading reading;
    reading.status = read;
    return reading;
  }
  return ReadConfigTextQuietly(bytes, path_usable, keys);
}

ConfigReading ReadConfigTextQuietly(std::string_view bytes, bool (*path_usable)(const std::string&),
                                    ConfigKeys* keys) {
  ConfigReading reading;
  reading.status = DecodeConfig(bytes, reading.config, keys);
  if (!reading.status.ok()) return reading;
  Config& config = reading.config;
  // The prefix starts every output file name. A "/" in it would reach into other folders,
  // where the still's and the GIF's documents (or other files) could land on one another.
  if (config.Artwork.Prefix.find('/') != std::string::npos) {
    reading.status = Status::Error(std::string(kPrefixWithSlash));
    return reading;
  }

  for (std::string_view invalid : INVALID_DELIMITTERS) {
    if (config.Delimitter == invalid) {
      reading.fallbacks.push_back({"delimitter", kInvalidDelimiter, kDefaultingValueQuoted,
                                   std::string(DEFAULT_DELIMITTER)});
      config.Delimitter = DEFAULT_DELIMITTER;
      break;
    }
  }

  if (config.Artwork.CompressionLevel > 3) {
    reading.fallbacks.push_back({"artwork.compression_level", kInvalidCompressionLevel,
                                 kDefaultingValue, std::to_string(DEFAULT_COMPRESSION_LEVEL)});
    config.Artwork.CompressionLevel = DEFAULT_COMPRESSION_LEVEL;
  }

  if (!path_usable(config.OutputDirectory)) {
    reading.fallbacks.push_back({"output_directory", kInvalidOutputDirectory, kDefaultingValue,
                                 std::string(DEFAULT_OUTPUT_DIRECTORY)});
    config.OutputDirectory = DEFAULT_OUTPUT_DIRECTORY;
  }
  config.OutputDirectory = FormatPath(config.OutputDirectory);

  if (!path_usable(config.LayersDirectory)) {
    reading.fallbacks.push_back({"layers_directory", kInvalidLayersDirectory, kDefaultingValue,
                                 std::string(DEFAULT_LAYERS_DIRECTORY)});
    config.LayersDirectory = DEFAULT_LAYERS_DIRECTORY;
  }
  config.LayersDirectory = FormatPath(config.LayersDirectory);
  return reading;
}

}  // namespace tessellor
