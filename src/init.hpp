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

// One trait rule: when every `If` condition holds, no `Never` condition may hold and every
// `Always` condition must. A condition names a layer and the element names it accepts.
struct RuleCondition {
  std::string Layer;
  std::vector<std::string> Values;
};

struct RuleSettings {
  std::vector<RuleCondition> If;
  std::vector<RuleCondition> Never;
  std::vector<RuleCondition> Always;
};

struct Config {
  std::string LayersDirectory;
  std::string OutputDirectory;
  std::string Delimitter;
  GifSettings Gif;
  ArtworkSettings Artwork;
  std::vector<LayerSettings> Layers;
  ::tessellor::Metadata Metadata;
  std::vector<RuleSettings> Rules;  // empty: no rules
};

// The keys of a configuration file as the reading met them, for explaining a file.
struct ConfigKeys {
  // A key that matches no field of its record, so the reading skips it with its value.
  struct Unknown {
    std::string record;              // path of the record holding it: "" (top), "layers[0]"
    std::string key;                 // as written
    std::vector<std::string> known;  // the keys that record takes
  };
  std::vector<Unknown> unknown;
  // Paths of the fields a key named, by their own keys: "artwork.width", "layers[1].opacity".
  std::vector<std::string> filled;
};

// Fills `config` (which should hold defaults) from the JSON text `bytes` by the strict
// reading rules. Returns an empty text on success, otherwise what is wrong and where; on
// failure `config` must not be used. With `keys`, the keys met are noted there too.
std::string DecodeConfig(std::string_view bytes, Config& config, ConfigKeys* keys = nullptr);

// A setting the checks replaced: the warning a run prints, then its Loading line
// (`loading` with `value` in place of its "%v").
struct ConfigFallback {
  std::string_view key;  // "delimitter", "artwork.compression_level", ...
  std::string_view warning;
  std::string_view loading;
  std::string value;
};

// "./config.json" read, checked and normalised without a word on the console.
struct ConfigReading {
  std::string fault;  // not empty: the reading failed (the text after "due to an error: ")
  Config config;
  std::vector<ConfigFallback> fallbacks;  // in the order a run announces them
};

// `path_usable` answers ValidathPath's question for the two directories; `keys`, when
// given, collects the file's keys.
ConfigReading ReadConfigQuietly(bool (*path_usable)(const std::string&),
                                ConfigKeys* keys = nullptr);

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

// One configured layer as read from its folder, every fault noted instead of ending the
// process.
struct LayerScan {
  std::string directory;  // the layer folder, as listed
  Layer layer;            // the elements whose names could be read, in catalogue order
  // The faults a run meets here, in the order it meets them, each in its fatal line's
  // words: a listing failure (then there are no elements), or unreadable weights.
  std::vector<std::string> faults;
  bool listed = true;
};

// Lists every configured layer folder as ReadLayers does; writes nothing on the console.
std::vector<LayerScan> ScanLayers(const Config& config);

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
