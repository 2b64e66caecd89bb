// The report's view of a collection: the shared reader's artworks, refused whole when the
// reader found any problem, so every figure rests on values the catalogue knows.
#include "report/artworks.hpp"

#include <algorithm>
#include <functional>

#include "base/logger.hpp"
#include "collection/collection.hpp"

namespace tessellor::report {
namespace {

constexpr std::string_view kDuplicatesRefused =
    "unable to report on a collection that repeats artworks: %v";

// The records of the collection `read`, each artwork's values given by `values_of`.
Result<std::vector<ArtworkRecord>> RecordArtworks(
    const Config& config, Result<Collection> read,
    const std::function<std::vector<std::string>(const CollectionArtwork&)>& values_of) {
  // A failed read passes its own status on, so the callers can hand over the reader's result
  // unchecked.
  if (!read.ok()) return read.status();
  const Collection& collection = *read;
  std::vector<ArtworkRecord> artworks;
  const bool any_document =
      std::any_of(collection.artworks.begin(), collection.artworks.end(),
                  [](const CollectionArtwork& artwork) { return !artwork.files.document.empty(); });
  // A collection without a single document and without problems is an empty report, not an error.
  // This test comes before the one for duplicates, so images alone give an empty list.
  if (!any_document && collection.problems.empty()) return artworks;
  // Tested ahead of the general problems, so a collection with both gets the message about
  // repeated artworks.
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
    record.values = values_of(artwork);
    artworks.push_back(std::move(record));
  }
  return artworks;
}

}  // namespace

Result<std::vector<ArtworkRecord>> ReadArtworks(const Config& config,
                                                const std::vector<Layer>& layers) {
  // The lambda holds layers by reference, which is fine because RecordArtworks calls it only
  // before returning.
  return RecordArtworks(
      config, ReadCollection(config, layers), [&](const CollectionArtwork& artwork) {
        std::vector<std::string> values;
        // A one-of-one's traits are matched to the layers by name, giving one value per layer in
        // layer order. With layers Hat, Eyes and a lone trait Eyes=Blue, the values are "",
        // "Blue". Traits that match no layer are left out.
        if (artwork.one_of_one) {
          for (const Layer& layer : layers) {
            const auto own =
                std::find_if(artwork.traits.begin(), artwork.traits.end(),
                             [&layer](const Trait& trait) { return trait.type == layer.Name; });
            values.push_back(own == artwork.traits.end() ? std::string() : own->value);
          }
        } else {
          // Other artworks keep their traits' order as read, with no matching by name, so position
          // alone ties a value to its layer.
          for (const Trait& trait : artwork.traits) values.push_back(trait.value);
        }
        return values;
      });
}

// Merges the groups' traits into one list of types, with the group itself as type 0. Group A with
// Hat {Cap} and group B with Hat {Crown} and Eyes {Blue} give the group type {A, B}, Hat {Cap,
// Crown} and Eyes {Blue, ""}. Types appear in the order they are first met.
std::vector<Layer> GroupedTraitTypes(const std::vector<CatalogueGroup>& groups) {
  std::vector<Layer> types(1);
  types[0].Name = std::string(kGroupTrait);
  for (const CatalogueGroup& group : groups) types[0].Elements.push_back({group.Name, "", 1});
  for (const CatalogueGroup& group : groups) {
    for (const Layer& trait : group.Traits) {
      auto type = std::find_if(types.begin(), types.end(),
                               [&](const Layer& layer) { return layer.Name == trait.Name; });
      // insert may reallocate the vector, so the iterator it returns replaces the old one before
      // type is used.
      if (type == types.end()) type = types.insert(types.end(), Layer{trait.Name, 0, false, {}});
      type->Elements.insert(type->Elements.end(), trait.Elements.begin(), trait.Elements.end());
    }
  }
  // A trait some group does not have: its artworks have the value "".
  for (size_t t = 1; t < types.size(); ++t) {
    // Starts from type 1 because each group has a value for type 0. An empty-named element is
    // added once per type, however many groups lack the trait.
    const bool everywhere = std::all_of(groups.begin(), groups.end(), [&](const CatalogueGroup& g) {
      return std::any_of(g.Traits.begin(), g.Traits.end(),
                         [&](const Layer& layer) { return layer.Name == types[t].Name; });
    });
    if (!everywhere) types[t].Elements.push_back({"", "", 1});
  }
  return types;
}

// types must follow the layout GroupedTraitTypes returns, with the group at index 0, since values
// are placed by that position.
Result<std::vector<ArtworkRecord>> ReadArtworks(const Config& config,
                                                const std::vector<CatalogueGroup>& groups,
                                                const std::vector<Layer>& types) {
  return RecordArtworks(
      config, ReadCollection(config, groups), [&](const CollectionArtwork& artwork) {
        // Starts with "" in each slot, so a trait this artwork's group lacks keeps the value that
        // GroupedTraitTypes listed for it.
        std::vector<std::string> values(types.size());
        if (!artwork.group) return values;  // never: the reader maps every artwork or says why
        const CatalogueGroup& group = groups[*artwork.group];
        values[0] = group.Name;
        // Trait t of the group pairs with elements[t], and the loop ends at the shorter of the two
        // lists.
        for (size_t t = 0; t < group.Traits.size() && t < artwork.elements.size(); ++t) {
          for (size_t v = 1; v < types.size(); ++v) {
            if (types[v].Name == group.Traits[t].Name) {
              // elements[t] is a position within this group's own trait, not within the merged
              // type, whose Elements also hold those of other groups. In the example above, Crown
              // is 0 in group B but 1 in the merged Hat.
              values[v] = group.Traits[t].Elements[artwork.elements[t]].Name;
            }
          }
        }
        return values;
      });
}

}  // namespace tessellor::report
