// Extending a collection: the documents of the output folder read back into identities.
#include "continuation.hpp"

#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

#include "dna.hpp"
#include "export.hpp"
#include "report/collection.hpp"

namespace tessellor {
namespace {

// The DNA a document describes, with the catalogue's own hidden flags, so its clean string
// and id are computed exactly as when it was drawn.
DNA DescribedDna(const std::vector<Layer>& layers, const std::vector<std::string>& values) {
  // `values` must hold one entry per layer, in catalogue order. Path and Opacity are left unset
  // because the clean string uses neither: layers Hat and Eyes with values Red and Blue give
  // ".HatRed.EyesBlue".
  DNA dna;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Base base;
    base.Name = values[i];
    base.Type = layers[i].Name;
    base.Hidden = layers[i].ByPassDNA;
    dna.Bases.push_back(std::move(base));
  }
  return dna;
}

}  // namespace

// The first fault found ends the reading. By then `supply` may already carry marks from earlier
// documents and `existing` may be filled in, so neither is usable after a non-empty return.
std::string ReadExistingCollection(const Config& config, const std::vector<Layer>& layers,
                                   Supply& supply, ExistingCollection& existing) {
  const std::string documents = config.OutputDirectory + "json/";
  if (!config.Metadata.Export) {
    return "unable to continue the collection due to an error: metadata export is off: the "
           "artworks already made are known by their documents in " +
           documents + ", so set Metadata.export to true (in the earlier runs too)";
  }
  // Must outlive the loop below: `seen` points at its records, and the name views point into their
  // values.
  const report::CollectionReading reading = report::ReadCollection(config, layers);
  if (reading.status == report::CollectionStatus::kFailed) return reading.error;
  // Comes before the general case of no documents, so that stills lacking documents are reported
  // as such and the user is not told to start a new collection over them.
  if (reading.status == report::CollectionStatus::kNoDocuments &&
      !ListEditions(config.OutputDirectory + "images", config.Artwork.Prefix, ".png").empty()) {
    return "unable to continue the collection due to an error: the stills in " +
           config.OutputDirectory + "images/ have no documents in " + documents +
           " (metadata export was off when they were made), so what they are is unknown";
  }
  if (reading.status == report::CollectionStatus::kNoDocuments) {
    return "unable to continue the collection due to an error: no documents in " + documents +
           " to continue from (run without --continue to start a collection)";
  }

  // Clean string of each artwork read so far, to name both documents of a repeated one.
  std::unordered_map<std::string, const report::ArtworkRecord*> seen;
  for (const report::ArtworkRecord& record : reading.artworks) {
    const DNA dna = DescribedDna(layers, record.values);
    const std::string clean = dna.GetCleanString();
    const std::string fault_head = "unable to use " + record.document + " due to an error: ";
    // A document without an id skips this test. Otherwise the id is recomputed from the current
    // layers, so switching a layer's ByPassDNA after the document was written alters the clean
    // string and is caught here.
    if (!record.dna.empty() && record.dna != dna.GetId()) {
      return fault_head + "its \"dna\" " + record.dna + " is not the id of its attributes (" +
             dna.GetId() + "): the layers changed since it was written";
    }
    // The clean string leaves out hidden layers, so two documents differing only in a hidden layer
    // count as the same artwork. try_emplace keeps the first record, which lets the message name
    // both.
    if (auto [at, fresh] = seen.try_emplace(clean, &record); !fresh) {
      return fault_head + "it describes the same artwork as " + at->second->document;
    }
    // One name per non-hidden layer, in layer order, the same layers that make up the clean
    // string.
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (!layers[i].ByPassDNA) names.push_back(record.values[i]);
    }
    if (!supply.MarkTaken(names)) {
      return fault_head +
             "one of its elements can no longer be drawn (a weight of 0 or the layers changed "
             "since it was written)";
    }
  }
  existing.artworks = reading.artworks.size();
  // Takes the last record as the highest, which relies on the records being in ascending edition
  // order and on there being at least one.
  existing.highest_edition = reading.artworks.back().edition_number;
  // Editions have to stay within the signed 64-bit range: a highest edition of 9223372036854775807
  // is refused, while one less still leaves a single number free.
  if (existing.highest_edition >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return "unable to use " + reading.artworks.back().document +
           " due to an error: its edition leaves no number for another artwork";
  }

  // Files of later editions without a document would be overwritten by the new artworks.
  const std::string& output = config.OutputDirectory;
  const std::string& prefix = config.Artwork.Prefix;
  for (auto [folder, extension] : {std::pair{"images", ".png"}, std::pair{"gifs", ".gif"},
                                   std::pair{"json", ".json"}, std::pair{"gif-json", ".json"}}) {
    const std::set<uint64_t> editions = ListEditions(output + folder, prefix, extension);
    // Finds the first edition strictly above the highest documented one: with files 1, 2 and 5 and
    // a highest of 3 it yields 5. Files at or below the highest are not looked at here.
    auto later = editions.upper_bound(existing.highest_edition);
    if (later != editions.end()) {
      return "unable to continue after edition " + std::to_string(existing.highest_edition) +
             " due to an error: " + output + folder + "/" + prefix + "-" + std::to_string(*later) +
             extension + " has no document in " + documents + "; move it away or delete it first";
    }
  }
  return {};
}

}  // namespace tessellor
