// Which artworks of a collection are older than the element files they are drawn from:
// the stills a rerender would redraw.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "collection/collection.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor {

// An artwork whose still was written before one of its element files last changed.
struct StaleArtwork {
  uint64_t edition = 0;
  // The newest of its element files modified after its still, as the catalogue names it
  // ("./layers/hat/crown^2.png"), and when it was modified.
  std::string changed_file;
  timespec changed_at{};
  timespec still_written{};  // the still's modification time
};

// The rule: an artwork is stale when a file of one of its elements (every layer's element
// its document names, and any other element file of that layer bearing the same name) was
// modified (mtime) after its still. What the rule cannot see: a file replaced by one with
// an older modification time (cp -p, an archive, a rollback), and changes outside the
// element files (a layer's opacity, the canvas or the background in config.json).
// Artworks whose traits do not map onto `layers` (the reader's "unknown-trait") or that have
// no still are left out; so are element files that cannot be examined (stat fails), which
// rendering reports in its own words. An element file modified in the future (a clock
// set wrong, an archive from another machine) cannot be compared: it counts as modified
// when the artwork was drawn, and its path goes to `future_files` when given. Ascending
// editions.
std::vector<StaleArtwork> FindStaleArtworks(const Collection& collection,
                                            const std::vector<Layer>& layers,
                                            std::vector<std::string>* future_files = nullptr);

// The same for a grouped collection: an artwork's files are those of its group's layers,
// its parts' included.
std::vector<StaleArtwork> FindStaleArtworks(const Collection& collection,
                                            const std::vector<CatalogueGroup>& groups,
                                            std::vector<std::string>* future_files = nullptr);

// The line to warn with when element files are dated in the future: they name the first
// few and how many more.
std::string DescribeFutureFiles(const std::vector<std::string>& files);

// When ./config.json was modified after some of the collection's stills (those of
// artworks described by their documents, one-of-ones left out): a change of opacity, canvas or
// background in it is not in those pictures. The line to warn with, or nothing. A config.json dated
// in the future is not compared.
std::optional<std::string> ConfigNewerThanStills(const Collection& collection);

}  // namespace tessellor
