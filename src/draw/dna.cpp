// DNA draw, identity (clean string and id) and the producer of DNAs of new identity.
#include "draw/dna.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

namespace tessellor {
namespace {

// Weight sums are taken in 128 bits: a layer can hold any number of 64-bit weights, and
// only the final sum has to fit the signed 64-bit range for the layer to be drawable.
__extension__ typedef __int128 Wide;

constexpr Wide kInt64Max = std::numeric_limits<int64_t>::max();

Wide WeightSum(const Layer& layer) {
  Wide total = 0;
  for (const Element& element : layer.Elements) total += element.Weight;
  return total;
}

bool IsDrawable(Wide total) { return total > 0 && total <= kInt64Max; }

// The index of the element the drawn integer `random` (0 <= random < total) picks: the
// first one after whose weight the running remainder drops below zero.
std::size_t PickIndex(const std::vector<Element>& elements, int64_t random) {
  Wide rest = random;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    rest -= elements[i].Weight;
    if (rest < 0) return i;
  }
  return elements.size();  // not reached for a drawable layer
}

int64_t DrawBelow(RandomGenerator& random, int64_t bound) {
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(random);
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
}

}  // namespace

// Element i is picked by the integers r with every earlier running sum <= r < its own
// running sum, so its share is min(S_i, total) - max(0, S_1 .. S_i-1), or nothing when that
// is not positive. For a catalogue in ascending weight order the earlier maximum is simply
// max(0, S_i-1).
std::vector<int64_t> EffectiveWeights(const Layer& layer) {
  const Wide total = WeightSum(layer);
  if (!IsDrawable(total)) return {};
  std::vector<int64_t> effective;
  effective.reserve(layer.Elements.size());
  Wide running = 0;
  Wide earlier_max = 0;
  for (const Element& element : layer.Elements) {
    running += element.Weight;
    const Wide share = std::min(running, total) - earlier_max;
    effective.push_back(share > 0 ? static_cast<int64_t>(share) : 0);
    earlier_max = std::max(earlier_max, running);
  }
  return effective;
}

Base MakeBase(const Layer& layer, const Element* element) {
  Base base;
  if (element != nullptr) {
    base.Name = element->Name;
    base.Path = element->Path;
  }
  base.Opacity = layer.Opacity;
  base.Hidden = layer.ByPassDNA;
  base.Type = layer.Name;
  return base;
}

// One layer's draw by the pick rule. A layer that cannot be drawn (no elements, or a
// weight sum outside 1 .. INT64_MAX) takes no integer and yields a base without element;
// the run driver refuses such catalogues before anything is drawn.
Base DrawBase(const Layer& layer, RandomGenerator& random) {
  const Wide total = WeightSum(layer);
  if (layer.Elements.empty() || !IsDrawable(total)) return MakeBase(layer, nullptr);
  const std::size_t index =
      PickIndex(layer.Elements, DrawBelow(random, static_cast<int64_t>(total)));
  return MakeBase(layer, &layer.Elements[index]);
}

std::string DNA::GetCleanString() const {
  std::string clean;
  if (!Group.empty()) {
    clean += '.';
    clean += kGroupTrait;
    clean += Group;
  }
  for (const Base& base : Bases) {
    if (base.Hidden) continue;
    clean += '.';
    clean += base.Type;
    clean += base.Name;
  }
  return clean;
}

std::string DNA::GetId() const {
  const std::string clean = GetCleanString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(clean.data(), clean.size(), digest, &digest_size, EVP_sha1(), nullptr);
  // Base64 of 20 bytes: 28 characters and the terminating zero EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

RandomGenerator& ProgramRandom() {
  static RandomGenerator generator;
  return generator;
}

DNA CreateDNA(const std::vector<Layer>& layers, RandomGenerator& random) {
  DNA dna;
  dna.Bases.reserve(layers.size());
  for (const Layer& layer : layers) dna.Bases.push_back(DrawBase(layer, random));
  return dna;
}

DNA CreateDNA(const std::vector<Layer>& layers) { return CreateDNA(layers, ProgramRandom()); }

std::optional<std::string> FindUndrawableLayer(const std::vector<Layer>& layers) {
  for (const Layer& layer : layers) {
    if (!layer.Elements.empty() && !IsDrawable(WeightSum(layer))) return layer.Name;
  }
  return std::nullopt;
}

uint64_t CountDistinctIdentities(const std::vector<Layer>& layers) {
  uint64_t count = 1;
  for (const Layer& layer : layers) {
    if (layer.ByPassDNA) continue;
    const std::vector<int64_t> effective = EffectiveWeights(layer);
    std::unordered_set<std::string_view> names;
    for (std::size_t e = 0; e < effective.size(); ++e) {
      if (effective[e] > 0) names.insert(layer.Elements[e].Name);
    }
    count = SaturatingMultiply(count, names.size());
  }
  return count;
}

bool IsUnique(const DnaList& dna_list, const DNA& check_dna) {
  return !dna_list.contains(check_dna.GetCleanString());
}

// The number of combinations offered to the user: the product of the element counts of
// all layers. A product beyond the signed 64-bit range saturates at its maximum.
int64_t MaximumCount(const std::vector<Layer>& layers) {
  int64_t maximum = 1;
  bool saturated = false;
  for (const Layer& layer : layers) {
    const auto elements = static_cast<int64_t>(layer.Elements.size());
    if (elements == 0) return 0;
    if (saturated || maximum > std::numeric_limits<int64_t>::max() / elements) {
      saturated = true;
    } else {
      maximum *= elements;
    }
  }
  return saturated ? std::numeric_limits<int64_t>::max() : maximum;
}

}  // namespace tessellor
