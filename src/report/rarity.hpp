// The collection's figures: how often each trait value occurs against the odds its layer
// was configured with, each artwork's rarity scores and their ranks, and the two CSV files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/artworks.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor::report {

// The chance that one draw of `layer` picks an element named `name`, over every element of
// that name. It follows the draw itself: an element wins the integers from the largest
// running sum before it up to its own running sum, so weights of 0 or below never win and
// a negative weight shrinks the odds of those after it. With every weight positive this is
// the plain weight / total. Empty when the layer cannot be drawn from (weights summing to 0
// or less, or beyond 64 bits).
std::optional<double> ConfiguredOdds(const Layer& layer, const std::string& name);

// The counts a value reaches in 99% of runs of the collection's size (see references.hpp).
struct CountBand {
  double mean = 0;
  int64_t low = 0;
  int64_t high = 0;
};

struct ValueFigures {
  std::string value;
  int64_t count = 0;
  double share = 0;            // count / artworks
  std::optional<double> odds;  // see ConfiguredOdds
  // The odds of one draw under the trait rules (the configured odds when there are none);
  // empty when the layers cannot be drawn.
  std::optional<double> ruled_odds;
  // The expected count for this many artworks, each different; empty when the run's supply
  // cannot give this many.
  std::optional<CountBand> band;

  bool OutsideBand() const { return band && (count < band->low || count > band->high); }
  // The exact count "quotas" asks for the value; the odds do not apply to it then.
  std::optional<uint64_t> quota;
  bool MissesQuota() const { return quota && static_cast<uint64_t>(count) != *quota; }
};

// One trait type (layer) and every distinct element name of it, in catalogue order.
struct TraitFigures {
  std::string type;
  std::vector<ValueFigures> values;
};

// The rank a one-of-one shows in place of a number.
inline constexpr const char* kOneOfOneRank = "one-of-one";

// A one-of-one has no score (0) and the rank 0: it is ranked apart from the drawn artworks.
struct ArtworkScore {
  double rarity = 0;       // sum over trait types of 1 / share of the artwork's value
  double information = 0;  // sum over trait types of -log2(share of the artwork's value)
  int64_t rarity_rank = 0;
  int64_t information_rank = 0;
};

struct CollectionFigures {
  std::vector<TraitFigures> traits;  // one per layer, in layer order
  std::vector<ArtworkScore> scores;  // one per artwork, in the collection's order
};

// Counts, shares and ranks are over the drawn artworks alone: one-of-ones are left out.
// A value of `omitted_values` (compared lower-cased; the exports leave it out) scores as
// the trait's absence: the share of all the layer's omitted values together.
CollectionFigures ComputeFigures(const std::vector<Layer>& layers,
                                 const std::vector<ArtworkRecord>& artworks,
                                 const std::vector<std::string>& omitted_values = {});

// Marks the values `quotas` gives an exact count (layer and element names match without
// regard to case). Layers with quotas lose their bands, which runs without quotas gave.
void ApplyQuotas(CollectionFigures& figures, const std::vector<LayerQuotas>& quotas);

// Competition ranks of `scores`, the highest first (1, 2, 2, 4): scores equal once
// rounded to 6 decimals, as the files show them, share a rank.
std::vector<int64_t> RankDescending(const std::vector<double>& scores);

// A number with 6 decimals, as both files and the page write figures.
std::string FormatFigure(double value);

// The two files follow RFC 4180. A text cell starting with =, +, -, @, a tab or a carriage
// return is written as "'<text>" so spreadsheets show it instead of running it as a formula;
// figures are written as plain numbers.
// traits.csv: trait_type,value,count,share,configured_odds,difference,odds_under_rules,
// expected_count,band_low,band_high,outside_band (1 or 0; the last five empty when unknown);
// with quotas, a further column quota, and the odds, difference and band left empty for
// quota'd values.
std::string TraitsCsv(const CollectionFigures& figures);
// rarity.csv: edition,name, one column per trait type, rarity_score,rarity_rank,
// information_bits,information_rank; one row per artwork, by edition. A one-of-one's row
// has no scores and "one-of-one" as both ranks.
std::string RarityCsv(const std::vector<Layer>& layers, const std::vector<ArtworkRecord>& artworks,
                      const CollectionFigures& figures);

}  // namespace tessellor::report
