// Publishing a finished collection: reads the run's stills, animations and documents,
// checks that they form a whole collection, and writes a ready-to-upload folder in the
// ERC-721 (OpenSea-style) or Metaplex (Candy Machine) layout beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.hpp"

namespace tessellor {

enum class ExportStandard { kErc721, kMetaplex };

// "erc721" or "metaplex".
const char* StandardName(ExportStandard standard);

// One trait of an artwork, as the run's document lists it.
struct ExportAttribute {
  std::string TraitType;
  std::string Value;
};

// One edition of the collection with everything the published documents need from it.
struct ExportEdition {
  uint64_t Number = 0;
  std::string Image;  // path of the run's still
  std::string Gif;    // path of the run's animation; empty when the collection has none
  std::string Name;   // the run document's "name"
  std::vector<ExportAttribute> Attributes;
};

// What a scan of the output folder found. `Problems` holds one line per fault (missing
// editions, missing files, unusable documents); the collection is whole when it is empty.
struct Collection {
  std::vector<ExportEdition> Editions;  // in edition order, 1 to N
  bool HasGifs = false;
  std::vector<std::string> Problems;
};

// Edition numbers of the regular files "<prefix>-<n><extension>" of `folder` (n decimal
// without leading zeros; symbolic links followed). A folder that does not exist holds none.
std::set<uint64_t> ListEditions(const std::string& folder, const std::string& prefix,
                                const std::string& extension);

// Reads the output folder of `config`: stills "<prefix>-<n>.png" in images/, animations
// in gifs/ (part of the collection when gif export is on or any animation is there), and
// the documents "<prefix>-<n>.json" in json/. Editions must run from 1 without gaps and
// each must have its still, its document and, with animations, its GIF.
Collection ScanCollection(const Config& config);

// The published document of one edition. `base_uri` has no trailing "/".
nlohmann::ordered_json Erc721Document(const Config& config, const ExportEdition& edition,
                                      bool has_gifs, const std::string& base_uri);
// The Metaplex document of the `index`-th edition (from 0).
nlohmann::ordered_json MetaplexDocument(const Config& config, const ExportEdition& edition,
                                        uint64_t index, bool has_gifs);

// Empty when the configured creators and seller fee make valid Metaplex documents;
// otherwise what is wrong.
std::string CheckMetaplexSettings(const Config& config);

// The default destination: "<output>/export-<standard>".
std::string DefaultExportFolder(const Config& config, ExportStandard standard);

// Empty when `out` may receive an export: not the output folder, not inside the run's own
// folders or the layers, not holding the output folder, and either absent, empty, or an
// earlier export of the same standard (only the names an export writes). Otherwise why not.
std::string CheckExportDestination(const Config& config, ExportStandard standard,
                                   const std::string& out);

struct ExportCounts {
  uint64_t Linked = 0;  // files hard-linked to the run's own
  uint64_t Copied = 0;  // files copied where a link was not possible
};

// Called after each edition is written with the number done and the total.
using ExportProgress = std::function<void(uint64_t done, uint64_t total)>;

// Writes the export of a whole collection into a fresh folder beside `out`, then puts it in
// place of `out` (an earlier export there is removed only once the new one is complete).
// Returns an empty text on success, otherwise what failed; nothing is left behind then.
std::string WriteExport(const Config& config, const Collection& collection, ExportStandard standard,
                        const std::string& base_uri, const std::string& out,
                        const ExportProgress& progress, ExportCounts& counts);

}  // namespace tessellor
