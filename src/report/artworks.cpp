// The report's view of a collection: the shared reader's artworks, refused whole when the
// reader found any problem, so every figure rests on values the catalogue knows.
#include "report/artworks.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "collection/collection.hpp"

namespace tessellor::report {
namespace {

constexpr std::string_view kDuplicatesRefused =
    "unable to report on a collection that repeats artworks: %v";

}  // namespace

Result<std::vector<ArtworkRecord>> ReadArtworks(const Config& config,
                                                const std::vector<Layer>& layers) {
  Result<Collection> read = ReadCollection(config, layers);
  if (!read.ok()) return read.status();
  const Collection& collection = *read;
  std::vector<ArtworkRecord> artworks;
  const bool any_document =
      std::any_of(collection.artworks.begin(), collection.artworks.end(),
                  [](const CollectionArtwork& artwork) { return !artwork.files.document.empty(); });
  if (!any_document && collection.problems.empty()) return artworks;
  if (!collection.duplicates.empty()) {
    return Status::Error(FormatMessage(kDuplicatesRefused, {DescribeDuplicates(collection)}));
  }
  if (!collection.problems.empty()) return Status::Error(SummariseProblems(collection));
  for (const CollectionArtwork& artwork : collection.artworks) {
    ArtworkRecord record;
    record.document = collection.PathOf(artwork.files.document);
    record.image = collection.PathOf(artwork.files.still);
    record.stem = config.Artwork.Prefix + "-" + std::to_string(artwork.edition);
    record.name = artwork.name;
    record.edition = std::to_string(artwork.edition);
    record.edition_number = artwork.edition;
    record.has_gif = !artwork.files.gif.empty();
    record.dna = artwork.dna;
    record.one_of_one = artwork.one_of_one;
    if (artwork.one_of_one) {
      for (const Layer& layer : layers) {
        const auto own =
            std::find_if(artwork.traits.begin(), artwork.traits.end(),
                         [&layer](const Trait& trait) { return trait.type == layer.Name; });
        record.values.push_back(own == artwork.traits.end() ? std::string() : own->value);
      }
    } else {
      for (const Trait& trait : artwork.traits) record.values.push_back(trait.value);
    }
    artworks.push_back(std::move(record));
  }
  return artworks;
}

}  // namespace tessellor::report
