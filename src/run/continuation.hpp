// Extending a collection: reads the artworks already in the output folder, so a further
// run numbers after them and never repeats one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "draw/rules.hpp"
#include "draw/supply.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/groups.hpp"

namespace tessellor {

// What the output folder already holds.
struct ExistingCollection {
  uint64_t artworks = 0;                 // documents read, one identity each
  uint64_t highest_edition = 0;          // the new artworks are numbered after it
  std::vector<std::string> one_of_ones;  // SHA-1 of every one-of-one placed already
  // Under rules: the artworks whose identity the rules allow (each uses up one of the
  // identities TraitRules::Capacity counts), and those that break a rule (made before the
  // rule was added: kept, and never drawn again).
  uint64_t allowed_identities = 0;
  uint64_t breaking_rules = 0;
  // Per drawn artwork (one-of-ones left out): the catalogue element of every layer, and the
  // identity (clean string).
  std::vector<std::vector<size_t>> elements;
  std::vector<std::string> identities;
  // A grouped collection's: per group, the identities of its traits it holds.
  std::vector<std::vector<std::string>> group_taken;
};

// Reads the collection in the output folder through the shared reader, checks it against
// the catalogue and marks every identity taken in `supply` (built on `layers`), counting
// them against `rules` (which may be empty). The
// failure is the whole console message saying why the collection cannot be extended,
// naming the file at fault: metadata export off, no documents, or any problem the reader
// finds (a missing or damaged file, a document that does not fit the layers, an artwork
// held twice, a still without its document). One-of-ones take no identity of the supply.
Result<ExistingCollection> ReadExistingCollection(const Config& config,
                                                  const std::vector<Layer>& layers, Supply& supply,
                                                  const TraitRules& rules);

// The same for a grouped collection: every artwork's identity is taken in its group
// (`group_taken`).
Result<ExistingCollection> ReadExistingCollection(const Config& config,
                                                  const std::vector<CatalogueGroup>& groups);

}  // namespace tessellor
