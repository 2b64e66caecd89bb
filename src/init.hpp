// The configuration records and their reader, the layer catalogue and the start-up step
// that ties them together with the output tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellor {

struct GifSettings {
  bool Export = false;
  int64_t Repeat = 0;
  uint64_t Delay = 0;
};

struct ArtworkSettings {
  std::string Prefix;
  double Width = 0;
  double Height = 0;
  uint8_t CompressionLevel = 0;
  std::string Background;
};

struct LayerSettings {
  std::string Name;
  float Opacity = 0;
  bool ByPassDNA = false;
};

struct Creator {
  std::string Address;
  uint32_t Share = 0;
};

struct SolanaSettings {
  std::string Symbol;
  uint32_t SellerFeeBasisPoints = 0;
  std::string ExternalUrl;
  // Absent or null in the file: no list at all (written as null in documents).
  std::optional<std::vector<Creator>> Creators;
};

struct Metadata {
  bool Export = false;
  std::string Network;
  std::string Description;
  std::string BaseUrl;
  std::string BackgroundColor;
  std::string YoutubeUrl;
  SolanaSettings Solana;
};

struct Config {
  std::string LayersDirectory;
  std::string OutputDirectory;
  std::string Delimitter;
  GifSettings Gif;
  ArtworkSettings Artwork;
  std::vector<LayerSettings> Layers;
  ::tessellor::Metadata Metadata;
};

// Fills `config` (which should hold defaults) from the JSON text `bytes` by the strict
// reading rules. Returns an empty text on success, otherwise what is wrong and where; on
// failure `config` must not be used.
std::string DecodeConfig(std::string_view bytes, Config& config);

// Reads, checks and normalises "./config.json". Returns only on success; every failure
// ends the process through Console.Error.
Config ReadConfig();

struct Element {
  std::string Name;
  std::string Path;
  int64_t Weight = 1;
};

struct Layer {
  std::string Name;
  float Opacity = 0;
  bool ByPassDNA = false;
  std::vector<Element> Elements;
};

// What a layer file's name gives: the text before its first "." split at the delimiter;
// exactly two pieces with a non-empty second give the name and the weight, anything else
// the whole stem and weight 1. The name is lower-cased. A weight text that is not a
// signed decimal within 64 bits leaves `Fault` ("not a number" or "out of range").
struct ElementFileName {
  std::string Name;
  int64_t Weight = 1;
  std::string WeightText;  // the second piece, when the name has one
  std::string Fault;       // empty unless the weight text is refused
};
ElementFileName ParseElementFileName(std::string_view file_name, std::string_view delimiter);

// Builds the layer catalogue from the layers directory. Returns only on success; a layer
// directory that cannot be listed or a bad weight ends the process with a fatal line.
std::vector<Layer> ReadLayers(Config config);

struct InitResult {
  Config config;
  std::vector<Layer> layers;
};

// Start-up: configuration, output tree, catalogue, then an empty line on standard output.
InitResult Init();

// Creates the output tree folders that are missing (one level each; results not checked).
void CreateOutputTree(const Config& config);

}  // namespace tessellor
