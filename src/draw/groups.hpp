// The draw of a grouped collection: each artwork's group (exact counts first, the rest by
// weight, interleaved by the seeded draw), then its traits from the group's own supply, and
// its parts put in at their depths.
#pragma once

#include <cstdint>
#include <vector>

#include "base/channel.hpp"
#include "base/status.hpp"
#include "draw/dna.hpp"
#include "workspace/groups.hpp"

namespace tessellor {

// The artwork of `group` whose traits were drawn as `traits` (one base per trait, in
// order): the group named, every part at its depth with the file of its parent's element
// name (none when the part layer has no such element).
DNA CompleteGroupDNA(const CatalogueGroup& group, DNA traits);

// The different artworks a group gives: the identities of its traits.
uint64_t GroupIdentities(const CatalogueGroup& group);

// The counts a run over the groups can have: at least the groups' counts, at most those
// plus the identities of the groups drawn by weight (the counts alone without such groups).
struct GroupRange {
  uint64_t least = 0;
  uint64_t largest = 0;
};
GroupRange GroupCountRange(const std::vector<CatalogueGroup>& groups);

// The group of every artwork of a run of `count` (within GroupCountRange), in edition
// order: each counted group exactly its count, every other artwork's group drawn by weight
// among the weighted groups with identities left, then the whole order shuffled.
std::vector<size_t> DrawGroupSequence(const std::vector<CatalogueGroup>& groups, uint64_t count,
                                      RandomGenerator& random);

// Sends `count` artworks of the groups on `queue`, no two of the same group and traits,
// each distributed within its group as the group's plain draw conditioned on a new identity;
// then closes the queue. Every group's traits must be drawable.
void GenerateGroupedDNAs(const std::vector<CatalogueGroup>& groups, int64_t count,
                         Channel<DNA>& queue, RandomGenerator& random);

}  // namespace tessellor
