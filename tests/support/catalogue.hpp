// Small catalogues for the draw, supply and rules tests: layers built from (name, weight)
// pairs, the element paths a DNA chose, and draws counted against an exact law.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "dna.hpp"

namespace tessellor::test_support {

struct Item {
  std::string name;
  int64_t weight;
};

// Element paths are "<layer>/<index>", so a test can tell equal names apart.
inline Layer MakeLayer(const std::string& name, const std::vector<Item>& items, bool hidden = false,
                       float opacity = 1) {
  Layer layer{name, opacity, hidden, {}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    layer.Elements.push_back(
        Element{items[i].name, name + "/" + std::to_string(i), items[i].weight});
  }
  return layer;
}

// The chosen elements' paths, each followed by a space.
inline std::string Paths(const DNA& dna) {
  std::string paths;
  for (const Base& base : dna.Bases) paths += base.Path + " ";
  return paths;
}

// Pearson's statistic of `draws` outcomes counted in `seen` against the exact `law` (each
// outcome's probability), cells expected below 5 pooled, next to the chi-square quantile at
// 0.9999 (Wilson-Hilferty) for its degrees of freedom. At least three cells are needed to tell
// the odds apart.
inline void ExpectCountsFollowLaw(const std::map<std::string, double>& law,
                                  const std::map<std::string, int>& seen, int draws,
                                  const std::string& what) {
  double chi = 0, pooled_expected = 0;
  int pooled_seen = 0, cells = 0;
  for (const auto& [outcome, p] : law) {
    const double expected = p * draws;
    const int observed = seen.contains(outcome) ? seen.at(outcome) : 0;
    if (expected < 5) {
      pooled_expected += expected;
      pooled_seen += observed;
      continue;
    }
    chi += (observed - expected) * (observed - expected) / expected;
    ++cells;
  }
  if (pooled_expected >= 5 || pooled_seen > 0) {
    chi += (pooled_seen - pooled_expected) * (pooled_seen - pooled_expected) /
           std::max(pooled_expected, 1e-9);
    ++cells;
  }
  const double df = std::max(1, cells - 1);
  const double z = 3.719;  // standard normal quantile at 0.9999
  const double limit = df * std::pow(1 - 2 / (9 * df) + z * std::sqrt(2 / (9 * df)), 3);
  EXPECT_LT(chi, limit) << what << " (" << cells << " cells)";
  EXPECT_GE(cells, 3) << what << ": too few cells to tell the odds apart";
}

}  // namespace tessellor::test_support
