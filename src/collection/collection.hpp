// The one reader of a collection: the run's output folder read back into editions, their
// still, animation and both documents, each document's traits mapped onto the catalogue,
// and every problem found on the way. check, report, export and --continue all read it
// here, so they agree on what is wrong. It only reads: nothing is created or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/groups.hpp"

namespace tessellor {

// A run's document is a few hundred bytes per layer; anything this large is not one, and
// is reported instead of read (a device or a huge file must not fill the memory).
inline constexpr uint64_t kLargestDocument = uint64_t{16} << 20;

// One trait as a document lists it.
struct Trait {
  std::string type;
  std::string value;
  bool operator==(const Trait&) const = default;
};

// The four files of an edition; paths are relative to the output folder
// ("images/<prefix>-<n>.png"), empty when the file is not there.
struct EditionFiles {
  std::string still;
  std::string gif;
  std::string document;      // json/
  std::string gif_document;  // gif-json/
  // animations/, one per configured animation format in the configuration's order
  // (empty without "animation").
  std::vector<std::string> animations;
};

// One edition of the collection: every edition that any of its files names.
struct CollectionArtwork {
  uint64_t edition = 0;
  EditionFiles files;
  // From the still's document (or the animation's when the still's is missing), when it
  // was read and parsed.
  bool described = false;
  std::string name;           // its "name"
  std::string dna;            // its "dna" (general shape); empty in the "sol" shape
  std::vector<Trait> traits;  // as written, in order
  // The catalogue element of each configured layer, in layer order, when the traits name
  // one element of every layer in layer order; empty otherwise (the layers changed).
  // In a grouped collection, the catalogue element of each of its group's traits (parts
  // left out), in order.
  std::vector<size_t> elements;
  // In a grouped collection, the group its traits were mapped onto (named by its trait
  // "type", or for a hidden group told by its dna); none when unmapped or not grouped.
  std::optional<size_t> group;
  // The identity the mapped traits draw (hidden layers left out); empty when unmapped.
  // For a one-of-one: the SHA-1 of its still, its dna.
  std::string identity;
  // A one-of-one placed by a run rather than drawn: its still is the bytes of a PNG of the
  // configured one-of-ones folder, or its dna (general shape) is the SHA-1 of its still.
  // Its traits are its own, not the catalogue's: `elements` stays empty.
  bool one_of_one = false;
};

// What is wrong with the collection, one thing each.
struct CollectionProblem {
  // Stable name for scripts: "missing-editions", "missing-file", "not-a-file",
  // "unreadable", "bad-picture", "bad-document", "edition-mismatch", "unknown-trait",
  // "dna-mismatch", "documents-disagree", "duplicate", "interrupted-reroll".
  std::string kind;
  std::string subject;   // the file (path as shown) or the editions concerned
  std::string message;   // one line for people, naming the file or editions
  uint64_t edition = 0;  // the edition concerned, 0 for gaps
};

struct Collection {
  std::string folder;                       // the output folder, ending in "/"
  std::vector<CollectionArtwork> artworks;  // ascending editions
  // Whether the collection has animations / documents: switched on in the configuration,
  // or any such file found.
  bool has_gifs = false;
  bool has_documents = false;
  std::vector<CollectionProblem> problems;
  // Pairs of editions whose documents describe the same artwork, (first, later).
  std::vector<std::pair<uint64_t, uint64_t>> duplicates;
  // Editions of a reroll journal left behind whose documents describe neither the artwork
  // replaced nor the one drawn: the collection was made again since. Not a problem; the
  // next reroll clears them.
  std::vector<uint64_t> stale_journal_entries;
  // The same for the rerender journal: editions that hold another artwork now.
  std::vector<uint64_t> stale_rerender_entries;

  bool empty() const { return artworks.empty(); }
  uint64_t highest_edition() const { return artworks.empty() ? 0 : artworks.back().edition; }
  // The folder's path followed by `relative`, as messages show it.
  std::string PathOf(const std::string& relative) const { return folder + relative; }
};

// Reads the output folder of `config` against `layers`. With one-of-ones configured, a
// still of the same size as one of the folder's PNGs is hashed, and one with the same
// SHA-1 is a one-of-one; so is, without the folder, an artwork whose traits do not map
// onto the layers but whose dna is the SHA-1 of its still. Only regular files are read,
// opened without blocking, never through a symbolic link leading out of the output
// folder, documents up to kLargestDocument; pictures are checked by their first and last
// bytes (PNG signature, header and end; GIF header and trailer), not their names. An
// output folder that does not exist is an empty collection; one that cannot be opened
// or listed is the failure.
Result<Collection> ReadCollection(const Config& config, const std::vector<Layer>& layers);

// The same for a grouped collection: each document's traits are mapped onto its group's.
Result<Collection> ReadCollection(const Config& config, const std::vector<CatalogueGroup>& groups);

// Opens the file `relative` of the collection for reading, with the reader's checks.
Result<OpenedFile> OpenCollectionFile(const Collection& collection, const std::string& relative);

// The one line for a set of problems: the first, and how many more (check names them all).
std::string SummariseProblems(const Collection& collection);

// "editions 1 and 3 describe the same artwork; editions 2 and 5 ..." for every pair.
std::string DescribeDuplicates(const Collection& collection);

// The edition number of "<prefix>-<n><extension>" (n decimal, no leading zero, within a
// signed 64-bit number so a later edition can follow), or 0 when the name is not one a
// run writes.
uint64_t EditionOfFileName(std::string_view file_name, std::string_view prefix,
                           std::string_view extension);

}  // namespace tessellor
