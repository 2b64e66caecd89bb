#include "report/references.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/catalogue.hpp"
#include "support/status_printer.hpp"

namespace tessellor::report {
namespace {

using test_support::EnumerateIdentities;
using test_support::MakeLayer;

// hat: 1 + 3 + 6, body: 5 + 2 + 3; a crown is never on a robot: 8 identities allowed.
const std::vector<Layer> kLayers = {MakeLayer("hat", {{"crown", 1}, {"cap", 3}, {"none", 6}}),
                                    MakeLayer("body", {{"robot", 5}, {"cat", 2}, {"dog", 3}})};
const std::vector<std::vector<std::string>> kNames = {{"crown", "cap", "none"},
                                                      {"robot", "cat", "dog"}};

TraitRules CrownNeverRobot() {
  Result<TraitRules> rules =
      TraitRules::Compile({RuleSettings{{{"hat", {"crown"}}}, {{"body", {"robot"}}}, {}}}, kLayers);
  EXPECT_TRUE(rules.ok()) << rules.message();
  return std::move(*rules);
}

// A run of every allowed identity holds each name a fixed number of times: every run gives
// the same counts, the band is that count alone.
TEST(SimulateCounts, ARunOfEveryAllowedIdentityHasNoSpread) {
  const TraitRules rules = CrownNeverRobot();
  ASSERT_EQ(rules.Capacity(), 8u);
  const auto bands = SimulateCounts(kLayers, rules, kNames, 8, 50, 2);
  ASSERT_EQ(bands.size(), 2u);
  const std::vector<std::vector<int64_t>> exact = {{2, 3, 3}, {2, 3, 3}};
  for (size_t l = 0; l < 2; ++l) {
    for (size_t v = 0; v < 3; ++v) {
      EXPECT_EQ(bands[l][v].low, exact[l][v]) << kNames[l][v];
      EXPECT_EQ(bands[l][v].high, exact[l][v]) << kNames[l][v];
      EXPECT_DOUBLE_EQ(bands[l][v].mean, static_cast<double>(exact[l][v])) << kNames[l][v];
    }
  }
  // More artworks than the rules allow: no band at all.
  EXPECT_TRUE(SimulateCounts(kLayers, rules, kNames, 9, 50, 2).empty());
}

// One artwork per run: the mean count is the odds under the rules, within four standard
// errors; and the figures do not depend on how many threads ran them.
TEST(SimulateCounts, OneArtworkFollowsTheOddsUnderTheRulesOnAnyThreadCount) {
  const TraitRules rules = CrownNeverRobot();
  const size_t runs = 1000;
  const auto bands = SimulateCounts(kLayers, rules, kNames, 1, runs, 1);
  ASSERT_EQ(bands.size(), 2u);
  for (size_t l = 0; l < 2; ++l) {
    for (size_t v = 0; v < 3; ++v) {
      const double p = *rules.OddsUnderRules(l, kNames[l][v]);
      EXPECT_NEAR(bands[l][v].mean, p, 4 * std::sqrt(p * (1 - p) / runs)) << kNames[l][v];
      EXPECT_EQ(bands[l][v].low, 0);
      EXPECT_EQ(bands[l][v].high, 1);
    }
  }
  const auto threaded = SimulateCounts(kLayers, rules, kNames, 1, runs, 3);
  for (size_t l = 0; l < 2; ++l) {
    for (size_t v = 0; v < 3; ++v) {
      EXPECT_EQ(threaded[l][v].mean, bands[l][v].mean);
      EXPECT_EQ(threaded[l][v].low, bands[l][v].low);
      EXPECT_EQ(threaded[l][v].high, bands[l][v].high);
    }
  }
}

// The references land in the figures; a count outside its band is named.
TEST(AddReferences, FillsOddsAndBandsAndNamesTheCountsOutside) {
  const TraitRules rules = CrownNeverRobot();
  CollectionFigures figures;
  for (size_t l = 0; l < 2; ++l) {
    TraitFigures trait{kLayers[l].Name, {}};
    for (const std::string& name : kNames[l]) trait.values.push_back({name, 0, 0, {}, {}, {}, {}});
    figures.traits.push_back(trait);
  }
  // Eight artworks: every allowed identity, but told as if the crown came five times.
  figures.traits[0].values[0].count = 5;
  AddReferences(figures, kLayers, rules, 8, 2);
  EXPECT_NEAR(*figures.traits[0].values[0].ruled_odds, 0.1 * 0.5 / (1 - 0.1 * 0.5), 1e-12);
  ASSERT_TRUE(figures.traits[1].values[1].band.has_value());
  EXPECT_EQ(figures.traits[1].values[1].band->low, 3);
  EXPECT_EQ(DescribeOutsideBands(figures),
            (std::vector<std::string>{
                "hat crown: 5 (99% of runs: 2 to 2)", "hat cap: 0 (99% of runs: 3 to 3)",
                "hat none: 0 (99% of runs: 3 to 3)", "body robot: 0 (99% of runs: 2 to 2)",
                "body cat: 0 (99% of runs: 3 to 3)", "body dog: 0 (99% of runs: 3 to 3)"}));
}

}  // namespace
}  // namespace tessellor::report
