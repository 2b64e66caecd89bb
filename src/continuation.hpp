// Extending a collection: reads the artworks already in the output folder from their
// documents, so a further run numbers after them and never repeats one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "init.hpp"
#include "supply.hpp"

namespace tessellor {

// What the output folder already holds.
struct ExistingCollection {
  uint64_t artworks = 0;         // documents read, one identity each
  uint64_t highest_edition = 0;  // the new artworks are numbered after it
};

// Reads every document of <output>/json/, checks it against the catalogue and marks its
// identity taken in `supply` (built on `layers`). Returns an empty text on success,
// otherwise the whole console message saying why the collection cannot be extended, naming the file
// at fault: metadata export off, no documents, a document that is unreadable or does not fit the
// layers, an edition or an identity held twice, or a run file of a later edition without a document
// (it would be overwritten).
std::string ReadExistingCollection(const Config& config, const std::vector<Layer>& layers,
                                   Supply& supply, ExistingCollection& existing);

}  // namespace tessellor
