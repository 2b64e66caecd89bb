// Extending a collection: the shared reader's artworks taken out of the supply.
#include "run/continuation.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "base/logger.hpp"
#include "collection/collection.hpp"
#include "draw/groups.hpp"

namespace tessellor {
namespace {

// FormatMessage fills each %v from its argument list in order. The output directory lands directly
// before json/ or images/, so the text reads as a path only when OutputDirectory ends in a
// separator.
constexpr std::string_view kMetadataOff =
    "unable to continue the collection due to an error: metadata export is off: the artworks "
    "already made are known by their documents in %vjson/, so set Metadata.export to true (in "
    "the earlier runs too)";
constexpr std::string_view kStillsWithoutDocuments =
    "unable to continue the collection due to an error: the stills in %vimages/ have no "
    "documents in %vjson/ (metadata export was off when they were made), so what they are is "
    "unknown";
constexpr std::string_view kNoDocuments =
    "unable to continue the collection due to an error: no documents in %vjson/ to continue "
    "from (run without --continue to start a collection)";
constexpr std::string_view kNotDrawable =
    "unable to use %v due to an error: one of its elements can no longer be drawn (a weight of "
    "0 or the layers changed since it was written)";
constexpr std::string_view kNoNumberLeft =
    "unable to use %v due to an error: its edition leaves no number for another artwork";

// The collection to continue, read by `read`: refused when metadata export is off, when
// it holds nothing to continue from, or on any problem the reader finds (a still without
// its document would be drawn again, a damaged document hides which artwork it was, and a
// repeated artwork is repeated already).
Result<Collection> ReadToContinue(const Config& config,
                                  const std::function<Result<Collection>()>& read) {
  const std::string& output = config.OutputDirectory;
  // Tested before `read` is called, so nothing is read from the output directory when the run
  // can't continue anyway.
  if (!config.Metadata.Export) return Status::Error(FormatMessage(kMetadataOff, {output}));
  Result<Collection> collection = read();
  if (!collection.ok()) return collection.status();
  if (collection->empty()) return Status::Error(FormatMessage(kNoDocuments, {output}));
  // One document is enough to pass here. When there is none at all, this message explains the
  // cause, which is why the test comes before the general summary of problems; a collection with
  // only some documents absent falls through to that summary.
  const bool any_document =
      std::any_of(collection->artworks.begin(), collection->artworks.end(),
                  [](const CollectionArtwork& artwork) { return !artwork.files.document.empty(); });
  if (!any_document) {
    return Status::Error(FormatMessage(kStillsWithoutDocuments, {output, output}));
  }
  if (!collection->problems.empty()) return Status::Error(SummariseProblems(*collection));
  return collection;
}

// The last edition, when it leaves a number for another artwork.
Status CheckNumberLeft(const Collection& collection) {
  // Numbers are signed 64-bit while editions are unsigned, hence the cast. The maximum itself is
  // refused: edition 9223372036854775807 has no successor, while 9223372036854775806 still leaves
  // one. Calling back() needs a non-empty collection, which ReadToContinue has ensured.
  if (collection.highest_edition() >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Status::Error(FormatMessage(
        kNoNumberLeft, {collection.PathOf(collection.artworks.back().files.document)}));
  }
  return Status::Ok();
}

}  // namespace

// Works through the artworks in one pass, marking `supply` as it goes. An error partway leaves the
// earlier artworks marked, so the supply is fit for use only after success.
Result<ExistingCollection> ReadExistingCollection(const Config& config,
                                                  const std::vector<Layer>& layers, Supply& supply,
                                                  const TraitRules& rules) {
  Result<Collection> read = ReadToContinue(config, [&] { return ReadCollection(config, layers); });
  if (!read.ok()) return read.status();
  const Collection& collection = *read;

  ExistingCollection existing;
  for (const CollectionArtwork& artwork : collection.artworks) {
    // A one-of-one has no use for the steps below: it takes nothing from the supply and isn't held
    // against the rules, but it still counts in `artworks`.
    if (artwork.one_of_one) {
      existing.one_of_ones.push_back(artwork.identity);
      continue;
    }
    // Pushed in step with `identities`, so the same position in both lists is the same artwork.
    // Positions differ from those in `collection.artworks` once a one-of-one has been skipped.
    existing.elements.push_back(artwork.elements);
    existing.identities.push_back(artwork.identity);
    std::vector<std::string_view> names;
    // `elements[i]` is an index into layer i's own Elements. Layers with ByPassDNA are left out:
    // of three layers with the second bypassed, `names` holds the elements of the first and third,
    // in layer order.
    for (size_t i = 0; i < layers.size(); ++i) {
      if (!layers[i].ByPassDNA) names.push_back(layers[i].Elements[artwork.elements[i]].Name);
    }
    if (!supply.MarkTaken(names)) {
      return Status::Error(
          FormatMessage(kNotDrawable, {collection.PathOf(artwork.files.document)}));
    }
    // Without rules, neither count below is touched and no DNA is built.
    if (rules.Empty()) continue;
    DNA dna;
    // Unlike `names`, this takes in every layer, the ByPassDNA ones too.
    for (size_t i = 0; i < layers.size(); ++i) {
      dna.Bases.push_back(MakeBase(layers[i], &layers[i].Elements[artwork.elements[i]]));
    }
    // The two counts are independent, so an artwork may add to both. Breaking a rule is only
    // counted here and doesn't end the read.
    if (rules.IdentityDrawable(dna)) ++existing.allowed_identities;
    if (!rules.Allows(dna)) ++existing.breaking_rules;
  }
  existing.artworks = collection.artworks.size();
  existing.highest_edition = collection.highest_edition();
  if (Status left = CheckNumberLeft(collection); !left.ok()) return left;
  return existing;
}

Result<ExistingCollection> ReadExistingCollection(const Config& config,
                                                  const std::vector<CatalogueGroup>& groups) {
  Result<Collection> read = ReadToContinue(config, [&] { return ReadCollection(config, groups); });
  if (!read.ok()) return read.status();
  const Collection& collection = *read;
  ExistingCollection existing;
  // Sized up front, so each group has a list, empty if none of its artworks exist yet, and the
  // group index below stays in range.
  existing.group_taken.resize(groups.size());
  for (const CollectionArtwork& artwork : collection.artworks) {
    // Without problems every artwork mapped onto its group.
    if (!artwork.group) continue;
    existing.identities.push_back(artwork.identity);
    existing.group_taken[*artwork.group].push_back(
        TraitsIdentity(groups[*artwork.group], artwork.identity));
  }
  existing.artworks = collection.artworks.size();
  existing.highest_edition = collection.highest_edition();
  if (Status left = CheckNumberLeft(collection); !left.ok()) return left;
  return existing;
}

}  // namespace tessellor
