// Extending a collection: reads the artworks already in the output folder, so a further
// run numbers after them and never repeats one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "draw/supply.hpp"
#include "workspace/init.hpp"

namespace tessellor {

// What the output folder already holds.
struct ExistingCollection {
  uint64_t artworks = 0;         // documents read, one identity each
  uint64_t highest_edition = 0;  // the new artworks are numbered after it
  // Per artwork: the catalogue element of every layer, and the identity (clean string).
  std::vector<std::vector<size_t>> elements;
  std::vector<std::string> identities;
};

// Reads the collection in the output folder through the shared reader, checks it against
// the catalogue and marks every identity taken in `supply` (built on `layers`). The
// failure is the whole console message saying why the collection cannot be extended,
// naming the file at fault: metadata export off, no documents, or any problem the reader
// finds (a missing or damaged file, a document that does not fit the layers, an artwork
// held twice, a still without its document).
Result<ExistingCollection> ReadExistingCollection(const Config& config,
                                                  const std::vector<Layer>& layers, Supply& supply);

}  // namespace tessellor
