// The odds under the rules come from the rules' own counting programme; the bands from
// running the run's supply many times over, in parallel, one seed per run.
#include "report/references.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/parallel.hpp"
#include "draw/dna.hpp"
#include "draw/rules.hpp"

namespace tessellor::report {
namespace {

// The first simulated run's seed; run i uses kFirstSeed + i.
constexpr uint64_t kFirstSeed = 0x7e55e11;

}  // namespace

// Shares a fixed budget of draws among the runs, so larger collections get fewer of them, within
// the two limits. Zero artworks takes the upper limit, which also avoids dividing by zero.
size_t SimulatedRuns(uint64_t artworks) {
  const uint64_t runs = artworks == 0 ? kMostRuns : kSimulatedDraws / artworks;
  return static_cast<size_t>(std::clamp<uint64_t>(runs, kFewestRuns, kMostRuns));
}

// The result is indexed like `names`, by layer and then by position in that layer's list, so
// `names` needs a list for every layer. An empty result means no bands could be worked out.
std::vector<std::vector<CountBand>> SimulateCounts(
    const std::vector<Layer>& layers, const TraitRules& rules,
    const std::vector<std::vector<std::string>>& names, uint64_t artworks, size_t runs,
    unsigned threads) {
  if (artworks == 0 || runs == 0 || FindUndrawableLayer(layers)) return {};
  if (artworks > DrawableIdentities(layers, rules)) return {};

  // Every value of every layer gets one column: offset[l] + its index among names[l].
  std::vector<std::unordered_map<std::string, uint32_t>> column_of(layers.size());
  std::vector<size_t> offset(layers.size() + 1, 0);
  for (size_t l = 0; l < layers.size(); ++l) {
    for (const std::string& name : names[l]) {
      // A repeated name keeps its first column, but the offset still advances by the full list
      // length. With {A, B, A} first, A gets 0, B gets 1, column 2 stays zero and the next layer
      // starts at 3.
      column_of[l].try_emplace(name, static_cast<uint32_t>(offset[l] + column_of[l].size()));
    }
    offset[l + 1] = offset[l] + names[l].size();
  }
  const size_t columns = offset.back();
  std::vector<uint32_t> counts(runs * columns, 0);  // run-major
  const Status ran = ParallelFor(runs, threads, [&](size_t run, unsigned) {
    // Seeding by run index, not by thread, keeps the counts independent of how runs are spread
    // over threads.
    RandomGenerator random(kFirstSeed + run);
    RuledSupply supply(layers, rules);
    // Each run writes only its own row, so the parallel runs need no lock.
    uint32_t* row = counts.data() + run * columns;
    for (uint64_t drawn = 0; drawn < artworks; ++drawn) {
      Result<std::optional<DNA>> drawn_dna = supply.Draw(random);
      if (!drawn_dna.ok()) return drawn_dna.status();
      const std::optional<DNA>& dna = *drawn_dna;
      if (!dna) return Status::Error("the supply gave out");
      for (size_t l = 0; l < layers.size(); ++l) {
        const auto it = column_of[l].find(dna->Bases[l].Name);
        if (it != column_of[l].end()) ++row[it->second];
      }
    }
    return Status::Ok();
  });
  // One failed run discards all the bands.
  if (!ran.ok()) return {};

  // Places in the sorted counts, rounded outwards so the band never narrows below 99%. With 500
  // runs, 2.495 becomes 2 and 496.505 becomes 497, out of places 0 to 499.
  const auto low_place = static_cast<size_t>(std::floor(0.005 * static_cast<double>(runs - 1)));
  const auto high_place = static_cast<size_t>(std::ceil(0.995 * static_cast<double>(runs - 1)));
  std::vector<std::vector<CountBand>> bands(layers.size());
  std::vector<uint32_t> column(runs);
  for (size_t l = 0; l < layers.size(); ++l) {
    for (size_t v = 0; v < names[l].size(); ++v) {
      // A name listed twice shares the first one's column.
      const size_t c = column_of[l].at(names[l][v]);
      double sum = 0;
      for (size_t run = 0; run < runs; ++run) {
        column[run] = counts[run * columns + c];
        sum += column[run];
      }
      std::sort(column.begin(), column.end());
      bands[l].push_back({sum / static_cast<double>(runs), column[low_place], column[high_place]});
    }
  }
  return bands;
}

// Expects one trait per layer, in layer order, as ComputeFigures builds them. ApplyQuotas has to
// come afterwards, since this would set again the odds and bands it clears.
void AddReferences(CollectionFigures& figures, const std::vector<Layer>& layers,
                   const TraitRules& rules, uint64_t artworks, unsigned threads) {
  if (FindUndrawableLayer(layers)) return;
  std::vector<std::vector<std::string>> names(figures.traits.size());
  for (size_t l = 0; l < figures.traits.size(); ++l) {
    for (ValueFigures& value : figures.traits[l].values) {
      value.ruled_odds = rules.OddsUnderRules(l, value.value);
      names[l].push_back(value.value);
    }
  }
  const std::vector<std::vector<CountBand>> bands =
      SimulateCounts(layers, rules, names, artworks, SimulatedRuns(artworks), threads);
  // The odds set above stay even when there are no bands.
  if (bands.empty()) return;
  for (size_t l = 0; l < figures.traits.size(); ++l) {
    for (size_t v = 0; v < figures.traits[l].values.size(); ++v) {
      figures.traits[l].values[v].band = bands[l][v];
    }
  }
}

std::vector<std::string> DescribeOutsideBands(const CollectionFigures& figures) {
  std::vector<std::string> outside;
  for (const TraitFigures& trait : figures.traits) {
    for (const ValueFigures& value : trait.values) {
      // Values without a band are skipped here too, so the band read below is always present.
      if (!value.OutsideBand()) continue;
      outside.push_back(trait.type + " " + value.value + ": " + std::to_string(value.count) +
                        " (99% of runs: " + std::to_string(value.band->low) + " to " +
                        std::to_string(value.band->high) + ")");
    }
  }
  return outside;
}

}  // namespace tessellor::report
