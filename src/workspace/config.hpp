// The configuration records, the strict JSON reader that fills them and the reading of
// "./config.json" with its checks and fallbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"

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
  // Layers of a group only (the top-level list takes neither key):
  std::string Folder;         // the layer folder under the layers directory; empty: `Name`
  std::string PartOf;         // the layer of the group this one is a part of; empty: none
  size_t PartOfIndex = 0;     // with `PartOf`: that layer's place in the group's list
  bool OpacityGiven = false;  // a part without its own opacity takes its parent's
};

// One kind of artwork of a grouped collection, with its own layers. Its share of the
// collection is exact (`Count`) or drawn by `Weight` among the groups without a count.
struct GroupSettings {
  std::string Name;
  std::optional<uint64_t> Count;
  uint64_t Weight = 1;
  bool Hidden = false;  // the group stays out of the documents (never out of the identity)
  std::vector<LayerSettings> Layers;
};

// The trait name under which the documents name an artwork's group.
inline constexpr std::string_view kGroupTrait = "type";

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

// One attribute every exported document carries (Metadata.attributes): OpenSea's
// `trait_type`, `value`, and optionally `display_type` and `max_value`.
struct FixedAttribute {
  std::string TraitType;
  // The value as JSON text: a quoted text or a number, so 5 is written 5, never 5.0.
  std::string Value;
  std::string DisplayType;  // empty: none
  std::string MaxValue;     // a number as written; empty: none
};

struct Metadata {
  bool Export = false;
  std::string Network;
  std::string Description;
  std::string BaseUrl;
  std::string BackgroundColor;
  std::string YoutubeUrl;
  SolanaSettings Solana;
  // The exports' shaping; the run's own documents do not read these.
  // Trait values left out of the exported attributes, compared lower-cased; [] keeps all.
  std::vector<std::string> OmitValues = {"none"};
  // Attributes added to every exported document, after the layers' traits.
  std::vector<FixedAttribute> Attributes;
  // The exported documents' external_url, for both standards (Metadata.solana.external_url
  // when empty).
  std::string ExternalUrl;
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

// Finished artworks placed among the generated ones: the folder holding them and the
// editions they take. `Editions` empty means "random": drawn from the run's generator.
struct OneOfOnesSettings {
  std::string Directory;
  std::vector<uint64_t> Editions;
};

// Exact counts for one layer: every named element appears in exactly its count of artworks
// of the collection. Names are matched to the layer's elements without regard to case.
struct QuotaCount {
  std::string Element;
  uint64_t Count = 0;
};

struct LayerQuotas {
  std::string Layer;
  std::vector<QuotaCount> Counts;
};

// The artworks' one timeline when animated elements are drawn: output frame i shows time
// i / Fps. `Frames` 0 means "not configured": the plan works it out from the catalogue's
// loops. `Formats` are names of the animation formats' table (workspace/output_layout.hpp).
struct AnimationSettings {
  uint32_t Fps = 25;
  uint64_t Frames = 0;
  std::vector<std::string> Formats = {"gif"};
  uint64_t StillFrame = 0;
  uint32_t Quality = 90;
  uint32_t Repeat = 0;
};

// The bounds of the animation settings.
inline constexpr uint32_t kMaxAnimationFps = 50;  // the most a GIF can show
inline constexpr uint64_t kMaxAnimationFrames = 3000;
inline constexpr uint32_t kMaxAnimationRepeat = 65535;  // a GIF's loop count
// The longest artwork the frame count defaults to, in seconds.
inline constexpr uint32_t kDefaultAnimationSeconds = 10;

struct Config {
  std::string LayersDirectory;
  std::string OutputDirectory;
  std::string Delimitter;
  GifSettings Gif;
  ArtworkSettings Artwork;
  std::vector<LayerSettings> Layers;
  ::tessellor::Metadata Metadata;
  std::vector<RuleSettings> Rules;             // empty: no rules
  std::optional<OneOfOnesSettings> OneOfOnes;  // absent or null: none
  std::vector<LayerQuotas> Quotas;             // empty: no quotas
  std::optional<AnimationSettings> Animation;  // absent or null: every element is a still
  std::vector<GroupSettings> Groups;           // empty: the one list of `Layers`
};

// The most entries each list of the configuration takes. The reader refuses a longer list
// at the first entry past its limit, before building any more of it, so a file of millions
// of entries costs no more time or memory than one at the limit; every structure a run and
// the check build from the lists then stays within a known size.
//
// Layers: a collection has tens of layers, and every layer is a folder the catalogue lists
// and a picture every artwork composites; ten thousand is far beyond any real one.
inline constexpr size_t kMaxConfigLayers = 10000;
// Rules: a collection keeps a few traits apart or together; ten thousand rules is far beyond
// any, the more so as at most 64 of their `never` and `always` layers can take effect.
inline constexpr size_t kMaxConfigRules = 10000;
// Conditions of one `if`, `never` or `always`: each names a layer, so as many as layers.
inline constexpr size_t kMaxRuleConditions = kMaxConfigLayers;
// Names one condition accepts: each is an element of its layer, and layer folders of real
// collections hold at most a few hundred elements; listing every element is no condition.
inline constexpr size_t kMaxConditionValues = 10000;
// Quotas: one entry per layer at most, and per layer one per element at most.
inline constexpr size_t kMaxQuotaLayers = kMaxConfigLayers;
inline constexpr size_t kMaxQuotaElements = kMaxConditionValues;
// Creators of Solana documents: their shares add up to 100, so more than 100 creators
// would give some of them nothing (a Solana token records at most five).
inline constexpr size_t kMaxConfigCreators = 100;
// Editions listed for one-of-ones: one per finished artwork, and a collection holds a few
// of them; ten thousand hand-made artworks is far beyond any.
inline constexpr size_t kMaxOneOfOnes = 10000;
// Fixed attributes of every exported document: a marketplace shows a few dozen at most.
inline constexpr size_t kMaxFixedAttributes = 1000;
// Groups: a collection has a few kinds of artwork; a thousand is far beyond any.
inline constexpr size_t kMaxConfigGroups = 1000;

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
// reading rules. On failure the Status says what is wrong and where, and `config` must not
// be used. With `keys`, the keys met are noted there too.
Status DecodeConfig(std::string_view bytes, Config& config, ConfigKeys* keys = nullptr);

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
  Status status;  // a failure holds the text after "due to an error: "
  Config config;
  std::vector<ConfigFallback> fallbacks;  // in the order a run announces them
};

// `path_usable` answers ValidathPath's question for the two directories; `keys`, when
// given, collects the file's keys.
ConfigReading ReadConfigQuietly(bool (*path_usable)(const std::string&),
                                ConfigKeys* keys = nullptr);

}  // namespace tessellor
