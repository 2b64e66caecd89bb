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

#include "draw/dna.hpp"
#include "workspace/catalogue.hpp"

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

// Three layers "a", "b", "c" of 200 names each (8,000,000 identities): "e0" weighs 10^12,
// "e1" to "e199" weigh 1. After the heavy identity the others have odds of about 6 x 10^-10
// per plain draw.
inline std::vector<Layer> HeavyIdentityCatalogue() {
  std::vector<Layer> layers;
  for (const char* name : {"a", "b", "c"}) {
    std::vector<Item> items;
    for (int e = 1; e < 200; ++e) items.push_back({"e" + std::to_string(e), 1});
    items.push_back({"e0", 1000000000000});
    layers.push_back(MakeLayer(name, items));
  }
  return layers;
}

// The chosen elements' paths, each followed by a space.
inline std::string Paths(const DNA& dna) {
  std::string paths;
  for (const Base& base : dna.Bases) paths += base.Path + " ";
  return paths;
}

// Every tuple of drawable elements with its plain draw odds (each layer's share of drawn
// integers picking the element), in odometer order; tuples of odds 0 are left out.
template <typename Visit>
void EnumerateIdentities(const std::vector<Layer>& layers, Visit visit) {
  std::vector<std::vector<long double>> odds;
  for (const Layer& layer : layers) {
    const std::vector<int64_t> effective = EffectiveWeights(layer);
    long double total = 0;
    for (int64_t share : effective) total += static_cast<long double>(share);
    std::vector<long double> layer_odds;
    for (int64_t share : effective) layer_odds.push_back(share / total);
    odds.push_back(layer_odds);
  }
  std::vector<std::size_t> pick(layers.size(), 0);
  for (;;) {
    DNA dna;
    long double p = 1;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      dna.Bases.push_back(MakeBase(layers[l], &layers[l].Elements[pick[l]]));
      p *= odds[l][pick[l]];
    }
    if (p > 0) visit(dna, p);
    std::size_t l = layers.size();
    while (l > 0 && ++pick[l - 1] == layers[l - 1].Elements.size()) pick[--l] = 0;
    if (l == 0) break;
  }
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
