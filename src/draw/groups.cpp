// The draw of a grouped collection.
#include "draw/groups.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "draw/supply.hpp"

namespace tessellor {
namespace {

__extension__ typedef unsigned __int128 Wide;

// The test subtracts instead of adding, so it can't overflow itself; a sum past UINT64_MAX stays
// at that maximum.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// `bound` must be at least 1, since 0 would wrap `bound - 1` to the whole 64-bit range.
uint64_t UniformBelow(RandomGenerator& random, uint64_t bound) {
  return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random);
}

}  // namespace

// Places the trait bases by layer first, then walks all layers in order, so a part finds its
// parent even when the parent's layer comes later.
DNA CompleteGroupDNA(const CatalogueGroup& group, DNA traits) {
  DNA dna;
  dna.Group = group.Name;
  dna.GroupHidden = group.Hidden;
  dna.Bases.reserve(group.Layers.size());
  // The trait bases by their layer's place, so a part can find its parent's element.
  std::vector<const Base*> drawn(group.Layers.size(), nullptr);
  for (size_t t = 0; t < group.TraitAt.size() && t < traits.Bases.size(); ++t) {
    drawn[group.TraitAt[t]] = &traits.Bases[t];
  }
  for (size_t i = 0; i < group.Layers.size(); ++i) {
    if (!group.PartOf[i]) {
      if (drawn[i] != nullptr) dna.Bases.push_back(*drawn[i]);
      continue;
    }
    const Base* parent = drawn[*group.PartOf[i]];
    // A parent that is missing or was drawn without a file takes its part with it.
    if (parent == nullptr || parent->Path.empty()) continue;
    const Element* element = PartElement(group.Layers[i], parent->Name);
    if (element == nullptr) continue;
    Base part = MakeBase(group.Layers[i], element);
    // Set after MakeBase, which copies the layer's own flag; hidden parts stay out of
    // GetCleanString, so they never change the identity.
    part.Hidden = true;
    part.Part = true;
    dna.Bases.push_back(std::move(part));
  }
  return dna;
}

uint64_t GroupIdentities(const CatalogueGroup& group) {
  return CountDistinctIdentities(group.Traits);
}

GroupRange GroupCountRange(const std::vector<CatalogueGroup>& groups) {
  GroupRange range;
  for (const CatalogueGroup& group : groups) {
    if (group.Count) {
      range.least = SaturatingAdd(range.least, *group.Count);
    } else {
      range.largest = SaturatingAdd(range.largest, GroupIdentities(group));
    }
  }
  // Added last, once `least` is complete: a counted group of 10 and a weighted one with 50
  // identities give 10 to 60.
  range.largest = SaturatingAdd(range.largest, range.least);
  return range;
}

std::vector<size_t> DrawGroupSequence(const std::vector<CatalogueGroup>& groups, uint64_t count,
                                      RandomGenerator& random) {
  std::vector<uint64_t> shares(groups.size(), 0);
  uint64_t counted = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].Count) {
      // The clamp keeps `counted` from passing `count`, so the subtraction can't wrap: counts 7
      // and 5 in a run of 10 get 7 and 3.
      shares[g] = std::min(*groups[g].Count, count - counted);
      counted += shares[g];
    }
  }
  // The rest one artwork at a time, by weight among the groups that can still give one.
  std::vector<uint64_t> room(groups.size(), 0);
  // Counted groups keep a room of 0, which shuts them out of the weighted draw below.
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].Count) room[g] = GroupIdentities(groups[g]);
  }
  for (uint64_t drawn = counted; drawn < count; ++drawn) {
    Wide total = 0;
    // Summed anew for each artwork, because a group that has reached its room drops out of the
    // odds.
    for (size_t g = 0; g < groups.size(); ++g) {
      if (room[g] > shares[g]) total += groups[g].Weight;
    }
    if (total == 0) break;  // beyond the range: the groups give no more
    // Weights are at most INT64_MAX each; their sum over a thousand groups fits 128 bits,
    // and is drawn in two steps when it does not fit 64.
    Wide pick = 0;
    if (total <= std::numeric_limits<uint64_t>::max()) {
      pick = UniformBelow(random, static_cast<uint64_t>(total));
    } else {
      // Picks at or past the largest multiple of `total` that fits are redrawn, as the modulo
      // would otherwise favour low values.
      do {
        pick = (static_cast<Wide>(random()) << 64) | random();
      } while (pick >= total * ((~static_cast<Wide>(0)) / total));
      pick %= total;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      // Must skip the same groups as the sum above, or `pick` could run past the last weight. With
      // weights 3 and 5, a pick of 4 passes the first, becomes 1 and takes the second.
      if (room[g] <= shares[g]) continue;
      if (pick < groups[g].Weight) {
        ++shares[g];
        break;
      }
      pick -= groups[g].Weight;
    }
  }
  std::vector<size_t> sequence;
  // Shares 2 and 1 give 0, 0, 1: groups stand in blocks until the shuffle.
  for (size_t g = 0; g < groups.size(); ++g) sequence.insert(sequence.end(), shares[g], g);
  // Fisher-Yates, drawing each place from the run's generator.
  for (size_t i = sequence.size(); i > 1; --i) {
    std::swap(sequence[i - 1], sequence[UniformBelow(random, i)]);
  }
  return sequence;
}

void GenerateGroupedDNAs(const std::vector<CatalogueGroup>& groups, int64_t count,
                         Channel<DNA>& queue, RandomGenerator& random) {
  // A negative count becomes 0, so the queue is closed with nothing sent.
  const std::vector<size_t> sequence =
      DrawGroupSequence(groups, count > 0 ? static_cast<uint64_t>(count) : 0, random);
  std::vector<std::unique_ptr<Supply>> supplies(groups.size());
  for (size_t g : sequence) {
    // Built at a group's first turn and kept for the run, so all its artworks draw from one
    // supply.
    if (!supplies[g]) supplies[g] = std::make_unique<Supply>(groups[g].Traits);
    std::optional<DNA> traits = supplies[g]->Draw(random);
    if (!traits) break;
    if (!queue.Send(CompleteGroupDNA(groups[g], std::move(*traits)))) break;
  }
  // Both breaks above lead here too, so a run cut short still closes the queue.
  queue.Close();
}

}  // namespace tessellor
