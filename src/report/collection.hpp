// The collection a report describes: the still's metadata documents in the output
// folder's json/, read back and checked against the configured layers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"

namespace tessellor::report {

// One artwork as its document describes it.
struct ArtworkRecord {
  std::string document;  // path of its document, as shown in messages
  std::string image;     // path of its still: images/ + the document's own file stem + ".png"
  std::string stem;      // the document's file name without ".json" (e.g. "creature-3")
  std::string name;
  std::string edition;  // as written in the document: decimal digits, no leading zero
  uint64_t edition_number = 0;
  std::string dna;                  // the DNA id of a general-shape document; empty otherwise
  std::vector<std::string> values;  // one trait value per configured layer, in layer order
};

// Reads one document (either shape) into `record`'s name, edition, DNA id and values. Returns an
// empty text on success, otherwise what is wrong with it: not JSON, a member missing or
// of the wrong kind, or attributes that do not follow the configured layers (one per
// layer, in layer order, each value one of that layer's element names).
std::string ParseDocument(std::string_view bytes, const std::vector<Layer>& layers,
                          ArtworkRecord& record);

enum class CollectionStatus { kRead, kNoDocuments, kFailed };

struct CollectionReading {
  CollectionStatus status = CollectionStatus::kRead;
  std::string error;                    // for kFailed: the message, naming the file
  std::vector<ArtworkRecord> artworks;  // for kRead: every artwork, by edition
};

// Reads every "*.json" file of <output>/json/ (only reads: nothing is created or changed).
// A missing or empty folder is kNoDocuments; a document that cannot be read, does not
// parse or does not match the layers, a repeated edition and a missing still are kFailed.
CollectionReading ReadCollection(const Config& config, const std::vector<Layer>& layers);

}  // namespace tessellor::report
