// The collection a report describes: every artwork with its document's values, as the
// shared collection reader found them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/groups.hpp"

namespace tessellor::report {

// One artwork as its document describes it.
struct ArtworkRecord {
  std::string document;  // path of its document, as shown in messages
  std::string image;     // path of its still: images/ + the document's own file stem + ".png"
  std::string stem;      // the document's file name without ".json" (e.g. "creature-3")
  std::string name;
  std::string edition;  // as written in the document: decimal digits, no leading zero
  uint64_t edition_number = 0;
  bool has_gif = false;             // its animation, gifs/ + the stem + ".gif", is there
  std::string dna;                  // the DNA id of a general-shape document; empty otherwise
  std::vector<std::string> values;  // one trait value per configured layer, in layer order
  // A one-of-one: `values` holds, for each layer, the value of its own attribute of that
  // trait type ("" without one); it takes no part in the figures and is ranked apart.
  bool one_of_one = false;
};

// The artworks of the collection, by edition, read through the shared reader (only reads:
// nothing is created or changed). None when the output folder holds no documents. Any
// problem the reader finds is the failure (two editions of one artwork listed in full).
Result<std::vector<ArtworkRecord>> ReadArtworks(const Config& config,
                                                const std::vector<Layer>& layers);

// The trait types of a grouped collection as the report lists them: the group ("type")
// first, then every trait name of the groups in order of first appearance, each with the
// names of all its groups' elements, and "" for the artworks of groups without it.
std::vector<Layer> GroupedTraitTypes(const std::vector<CatalogueGroup>& groups);

// ReadArtworks for a grouped collection: each artwork's values follow `types` (see
// GroupedTraitTypes), its group named first even when hidden.
Result<std::vector<ArtworkRecord>> ReadArtworks(const Config& config,
                                                const std::vector<CatalogueGroup>& groups,
                                                const std::vector<Layer>& types);

}  // namespace tessellor::report
