// DNA: one drawn element per layer, its identity (clean string and id) and the producer
// that supplies DNAs of new identity over the hand-over queue.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/channel.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor {

struct Base {
  std::string Name;
  std::string Path;
  float Opacity = 0;
  bool Hidden = false;
  std::string Type;
  // A part of another layer's trait: drawn at its own depth, never a trait itself (hidden
  // from the identity, left out of the documents).
  bool Part = false;
};

struct DNA {
  std::vector<Base> Bases;
  // The group of an artwork of a grouped collection (empty without groups): part of the
  // identity, and the documents' trait "type" unless the group is hidden.
  std::string Group;
  bool GroupHidden = false;

  // ".type" + Group first when grouped, then "." + Type + Name for every base that is not
  // hidden, in order.
  std::string GetCleanString() const;
  // Standard Base64 of the SHA-1 digest of the clean string: 28 characters.
  std::string GetId() const;
};

using RandomGenerator = std::mt19937_64;

// The program-wide generator: seeded once by the run driver, then used by the producer.
RandomGenerator& ProgramRandom();

// One weighted draw per layer, in layer order, from `random`. Every layer must be
// drawable (see CheckDrawable).
DNA CreateDNA(const std::vector<Layer>& layers, RandomGenerator& random);
DNA CreateDNA(const std::vector<Layer>& layers);

// How many of the integers 0 .. total-1 pick each element of the layer, in element order:
// an element's exact odds are its share over the layer's weight sum. Empty for a layer the
// draw cannot take.
std::vector<int64_t> EffectiveWeights(const Layer& layer);

// The base for `element` of `layer`; a null element gives a base without name or path.
Base MakeBase(const Layer& layer, const Element* element);

// One layer's weighted draw, taking one integer from `random`.
Base DrawBase(const Layer& layer, RandomGenerator& random);

// The number of artworks a run offers: the product of the layers' element counts,
// saturating at INT64_MAX.
int64_t MaximumCount(const std::vector<Layer>& layers);

// Empty when every layer with elements has weights summing to a positive value within
// the signed 64-bit range; otherwise the name of the first layer that does not.
std::optional<std::string> FindUndrawableLayer(const std::vector<Layer>& layers);

// The number of different clean strings the catalogue can give, saturating at
// UINT64_MAX: the product over non-hidden layers of the different names the draw can pick.
uint64_t CountDistinctIdentities(const std::vector<Layer>& layers);

using DnaList = std::unordered_set<std::string>;

// True when the clean string of `check_dna` is not yet in `dna_list`.
bool IsUnique(const DnaList& dna_list, const DNA& check_dna);

}  // namespace tessellor
