// What a collection's counts are measured against beyond the configured odds: the odds of
// one draw under the trait rules, and the counts that a run of the collection's size gives,
// where every artwork differs from the others and so the likeliest traits come out rarer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "draw/rules.hpp"
#include "report/rarity.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor::report {

// How many simulated runs the bands come from: about kSimulatedDraws draws in all (a draw
// under rules takes a few microseconds, so about a second on two cores), and never fewer
// than kFewestRuns runs nor more than kMostRuns. With 100 runs the band is their least and
// greatest count.
inline constexpr size_t kFewestRuns = 100;
inline constexpr size_t kMostRuns = 1000;
inline constexpr uint64_t kSimulatedDraws = 300000;
size_t SimulatedRuns(uint64_t artworks);

// Per layer, per value of the layer's TraitFigures (`names[l]`, in that order): the mean count
// and the 99% band (0.5% and 99.5% quantiles) over `runs` runs of the run's own supply under
// `rules` (empty rules: the plain supply), each drawing `artworks` different artworks from a
// generator of its own seed, so the result is the same on any number of `threads`. Empty
// when the catalogue cannot be drawn or the supply cannot give that many artworks.
std::vector<std::vector<CountBand>> SimulateCounts(
    const std::vector<Layer>& layers, const TraitRules& rules,
    const std::vector<std::vector<std::string>>& names, uint64_t artworks, size_t runs,
    unsigned threads);

// Fills every value's odds under `rules` and its band for a collection of `artworks`.
void AddReferences(CollectionFigures& figures, const std::vector<Layer>& layers,
                   const TraitRules& rules, uint64_t artworks, unsigned threads);

// The values outside their band, one text each: "body gold: 103 (99% of runs: 52 to 95)".
std::vector<std::string> DescribeOutsideBands(const CollectionFigures& figures);

}  // namespace tessellor::report
