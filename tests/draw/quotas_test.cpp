#include "draw/quotas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/build_under_test.hpp"
#include "support/catalogue.hpp"

namespace tessellor {
namespace {

using test_support::EnumerateIdentities;
using test_support::ExpectCountsFollowLaw;
using test_support::MakeLayer;
using test_support::Paths;

// Sweeps and samples are a tenth as long under the sanitizers.
const int kScale = test_support::UnderSanitizer() ? 10 : 1;

RuleSettings Never(std::string if_layer, std::string if_name, std::string layer,
                   std::vector<std::string> names) {
  return RuleSettings{
      {{std::move(if_layer), {std::move(if_name)}}}, {{std::move(layer), std::move(names)}}, {}};
}

// The rules read straight from their `never` settings, one DNA at a time.
bool Breaks(const std::vector<RuleSettings>& rules, const DNA& dna) {
  const auto holds = [&](const RuleCondition& condition) {
    for (const Base& base : dna.Bases) {
      if (base.Type != condition.Layer) continue;
      return std::find(condition.Values.begin(), condition.Values.end(), base.Name) !=
             condition.Values.end();
    }
    return false;
  };
  for (const RuleSettings& rule : rules) {
    if (!std::all_of(rule.If.begin(), rule.If.end(), holds)) continue;
    if (std::any_of(rule.Never.begin(), rule.Never.end(), holds)) return true;
  }
  return false;
}

std::string NameOn(const DNA& dna, const std::string& layer) {
  for (const Base& base : dna.Bases) {
    if (base.Type == layer) return base.Name;
  }
  return "";
}

Quotas Compiled(const std::vector<LayerQuotas>& settings, const std::vector<RuleSettings>& rules,
                const std::vector<Layer>& layers) {
  Result<Quotas> quotas = Quotas::Compile(settings, rules, layers);
  EXPECT_TRUE(quotas.ok()) << quotas.message();
  return quotas.ok() ? std::move(*quotas) : Quotas();
}

// A small catalogue: a visible and a hidden quota'd layer, with a rule between them and
// the unquota'd body.
struct Small {
  std::vector<Layer> layers = {MakeLayer("hat", {{"crown", 1}, {"cap", 3}, {"none", 6}}),
                               MakeLayer("glow", {{"on", 1}, {"off", 7}, {"dim", 2}}, true),
                               MakeLayer("body", {{"robot", 5}, {"cat", 2}, {"dog", 3}})};
  std::vector<RuleSettings> rules = {Never("hat", "crown", "body", {"robot"}),
                                     Never("glow", "on", "body", {"dog"})};
};

TEST(QuotasCompile, RefusesWithTheLayerTheElementAndTheNumbers) {
  const Small small;
  const struct {
    std::vector<LayerQuotas> quotas;
    std::string fault;
  } cases[] = {
      {{{"hats", {{"crown", 1}}}}, "quotas: no layer is named \"hats\""},
      {{{"hat", {{"tiara", 1}}}}, "quotas: layer \"hat\" has no element \"tiara\""},
      {{{"hat", {{"crown", 1}}}, {"HAT", {{"cap", 1}}}}, "quotas: layer \"HAT\" is given twice"},
      {{{"hat", {{"crown", 1}, {"Crown", 2}}}},
       "quotas: layer \"hat\" names element \"Crown\" twice"},
      // Crowns go with cats and dogs only: 2 different artworks.
      {{{"hat", {{"crown", 3}}}},
       "quotas: layer \"hat\" element \"crown\" asks for 3 artworks, but the rules allow only 2 "
       "different artworks with it"},
      // A glowing artwork never has a dog, nor a crowned robot; hidden, the glow makes no
      // artwork different.
      {{{"glow", {{"on", 6}}}},
       "quotas: layer \"glow\" element \"on\" asks for 6 artworks, but the rules allow only 5 "
       "different artworks with it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quotas::Compile(c.quotas, small.rules, small.layers).message(), c.fault);
  }
  // Names match without regard to case; the catalogue's spelling is kept.
  const Quotas quotas = Compiled({{"HAT", {{"CROWN", 2}}}}, small.rules, small.layers);
  ASSERT_EQ(quotas.Layers().size(), 1u);
  EXPECT_EQ(quotas.Layers()[0].names[0].name, "crown");
  EXPECT_EQ(quotas.Layers()[0].names[0].capacity, 2u);
  EXPECT_EQ(quotas.Layers()[0].rest_capacity, 6u);
}

// The fewest and most artworks, and each count refused with the layer and its numbers.
TEST(QuotasCheckCount, RefusesCountsTheQuotasCannotMeet) {
  const Small small;
  const Quotas open = Compiled({{"hat", {{"crown", 2}, {"cap", 1}}}}, small.rules, small.layers);
  EXPECT_EQ(open.Least(), 3u);
  EXPECT_EQ(open.Largest(), 6u);  // three "none" artworks beside the quotas
  EXPECT_EQ(open.CheckCount(2).message(),
            "quotas: layer \"hat\" needs 3 artworks for its quotas (crown 2, cap 1), more than "
            "a run of 2");
  for (uint64_t count : {3, 4, 6}) EXPECT_TRUE(open.CheckCount(count).ok()) << count;
  EXPECT_EQ(open.CheckCount(7).message(),
            "quotas: layer \"hat\" leaves 4 artworks of a run of 7 to its elements without a "
            "quota, but the rules allow only 3 more different artworks with them");

  const Quotas full =
      Compiled({{"hat", {{"crown", 1}, {"cap", 2}, {"none", 2}}}}, {}, small.layers);
  EXPECT_EQ(full.Least(), 5u);
  EXPECT_EQ(full.Largest(), 5u);
  EXPECT_TRUE(full.CheckCount(5).ok());
  EXPECT_EQ(full.CheckCount(6).message(),
            "quotas: layer \"hat\" has a quota for every element it can draw, adding up to 5 "
            "artworks (crown 1, cap 2, none 2), not a run of 6");
}

TEST(QuotasCountExisting, CountsTheCollectionAndRefusesAnExceededQuota) {
  const Small small;
  Quotas quotas = Compiled({{"hat", {{"crown", 2}}}}, {}, small.layers);
  // Artworks given by element index per layer: crown, crown, cap.
  ASSERT_TRUE(quotas.CountExisting({{0, 0, 1}, {0, 1, 1}, {1, 0, 0}}).ok());
  EXPECT_EQ(quotas.Layers()[0].names[0].Remaining(), 0u);
  EXPECT_EQ(quotas.Layers()[0].rest_existing, 1u);
  Quotas small_quota = Compiled({{"hat", {{"crown", 1}}}}, {}, small.layers);
  EXPECT_EQ(small_quota.CountExisting({{0, 0, 1}, {0, 1, 1}}).message(),
            "quotas: layer \"hat\" element \"crown\" asks for 1 artworks, but the collection "
            "already has 2");
}

// Every count exact, every identity new, no rule broken: many seeds, sizes up to the most
// the quotas and rules allow, with quotas on a visible and a hidden layer together.
TEST(QuotasDrawRun, MeetsEveryQuotaExactlyAtEverySize) {
  const Small small;
  const std::vector<LayerQuotas> settings = {{"hat", {{"crown", 2}, {"cap", 1}}},
                                             {"glow", {{"on", 2}, {"dim", 0}}}};
  const Quotas quotas = Compiled(settings, small.rules, small.layers);
  ASSERT_EQ(quotas.Largest(), 6u);
  for (uint64_t count = 3; count <= 6; ++count) {
    for (uint64_t seed = 0; seed < 200 / kScale; ++seed) {
      RandomGenerator random(seed);
      Result<std::vector<DNA>> run = quotas.DrawRun(count, {}, random);
      ASSERT_TRUE(run.ok()) << count << " " << seed << ": " << run.message();
      ASSERT_EQ(run->size(), count);
      std::map<std::string, int> hats, glows;
      std::set<std::string> identities;
      for (const DNA& dna : *run) {
        ++hats[NameOn(dna, "hat")];
        ++glows[NameOn(dna, "glow")];
        EXPECT_TRUE(identities.insert(dna.GetCleanString()).second);
        EXPECT_FALSE(Breaks(small.rules, dna)) << dna.GetCleanString();
      }
      EXPECT_EQ(hats["crown"], 2);
      EXPECT_EQ(hats["cap"], 1);
      EXPECT_EQ(glows["on"], 2);
      EXPECT_EQ(glows["dim"], 0);
    }
  }
}

// Over a large catalogue every edition is equally likely to hold a quota'd name: the
// places are a uniform arrangement, never bunched at the start or the end.
TEST(QuotasDrawRun, PlacesQuotaedNamesUniformlyOverTheEditions) {
  std::vector<Layer> layers;
  for (const char* name : {"a", "b", "c", "d"}) {
    std::vector<test_support::Item> items;
    for (int e = 0; e < 10; ++e) items.push_back({"e" + std::to_string(e), e + 1});
    layers.push_back(MakeLayer(name, items));
  }
  const Quotas quotas = Compiled({{"b", {{"e0", 10}}}}, {}, layers);
  const int count = 40;
  const int runs = 2000 / kScale;
  std::map<std::string, int> seen;
  std::map<std::string, double> law;
  for (int edition = 0; edition < count; ++edition)
    law["edition " + std::to_string(edition)] = 1.0 / count;
  RandomGenerator random(11);
  for (int r = 0; r < runs; ++r) {
    Result<std::vector<DNA>> run = quotas.DrawRun(count, {}, random);
    ASSERT_TRUE(run.ok()) << run.message();
    for (int edition = 0; edition < count; ++edition) {
      if (NameOn((*run)[edition], "b") == "e0") ++seen["edition " + std::to_string(edition)];
    }
  }
  ExpectCountsFollowLaw(law, seen, runs * 10, "editions of b's e0");
}

// The exact law of a run (places uniform over the arrangements in which no pattern holds
// more editions than it has identities, then editions in order conditioned on their
// pattern, the rules and uniqueness, then conditioned on every edition finding an
// artwork), enumerated over every arrangement and every sequence of artworks: each
// edition's artwork odds.
std::vector<std::map<std::string, double>> ExactEditionLaw(const std::vector<Layer>& layers,
                                                           const std::vector<RuleSettings>& rules,
                                                           const std::vector<LayerQuotas>& quotas,
                                                           int count) {
  struct Candidate {
    DNA dna;
    long double p;
  };
  std::vector<Candidate> all;
  EnumerateIdentities(layers, [&](const DNA& dna, long double p) {
    if (!Breaks(rules, dna)) all.push_back({dna, p});
  });
  // Every arrangement of one layer's quota'd names ("" for a free place).
  const auto arrangements = [count](const LayerQuotas& quota) {
    std::vector<std::string> slots;
    for (const QuotaCount& c : quota.Counts) slots.insert(slots.end(), c.Count, c.Element);
    slots.resize(count, "");
    std::sort(slots.begin(), slots.end());
    std::vector<std::vector<std::string>> out;
    do out.push_back(slots);
    while (std::next_permutation(slots.begin(), slots.end()));
    return out;
  };
  std::vector<std::vector<std::vector<std::string>>> per_layer;
  for (const LayerQuotas& quota : quotas) per_layer.push_back(arrangements(quota));
  // A pattern: per quota'd layer a name, or "" for the names without a quota.
  const auto fits = [&](const DNA& dna, const std::vector<std::string>& pattern) {
    for (std::size_t q = 0; q < quotas.size(); ++q) {
      const std::string name = NameOn(dna, quotas[q].Layer);
      if (!pattern[q].empty() && name != pattern[q]) return false;
      if (pattern[q].empty()) {
        for (const QuotaCount& c : quotas[q].Counts) {
          if (c.Element == name) return false;
        }
      }
    }
    return true;
  };
  const auto capacity = [&](const std::vector<std::string>& pattern) {
    std::set<std::string> identities;
    for (const Candidate& c : all) {
      if (fits(c.dna, pattern)) identities.insert(c.dna.GetCleanString());
    }
    return identities.size();
  };
  // The arrangements that fit, as the pattern of every edition.
  std::vector<std::vector<std::vector<std::string>>> fitting;
  std::vector<std::size_t> pick(quotas.size(), 0);
  for (;;) {
    std::vector<std::vector<std::string>> patterns(count);
    std::map<std::vector<std::string>, std::size_t> held;
    for (int e = 0; e < count; ++e) {
      for (std::size_t q = 0; q < quotas.size(); ++q) {
        patterns[e].push_back(per_layer[q][pick[q]][e]);
      }
      ++held[patterns[e]];
    }
    if (std::all_of(held.begin(), held.end(),
                    [&](const auto& entry) { return entry.second <= capacity(entry.first); })) {
      fitting.push_back(std::move(patterns));
    }
    std::size_t q = quotas.size();
    while (q > 0 && ++pick[q - 1] == per_layer[q - 1].size()) pick[--q] = 0;
    if (q == 0) break;
  }
  std::vector<std::map<std::string, long double>> law(count);
  long double success = 0;
  for (const auto& patterns : fitting) {
    std::vector<std::size_t> chosen;
    std::function<void(int, long double)> walk = [&](int edition, long double p) {
      if (edition == count) {
        success += p;
        for (int e = 0; e < count; ++e) law[e][Paths(all[chosen[e]].dna)] += p;
        return;
      }
      long double mass = 0;
      std::vector<std::size_t> options;
      for (std::size_t c = 0; c < all.size(); ++c) {
        if (!fits(all[c].dna, patterns[edition])) continue;
        const std::string clean = all[c].dna.GetCleanString();
        if (std::any_of(chosen.begin(), chosen.end(),
                        [&](std::size_t k) { return all[k].dna.GetCleanString() == clean; })) {
          continue;
        }
        options.push_back(c);
        mass += all[c].p;
      }
      for (std::size_t c : options) {
        chosen.push_back(c);
        walk(edition + 1, p * all[c].p / mass);
        chosen.pop_back();
      }
    };
    walk(0, 1.0L / fitting.size());
  }
  std::vector<std::map<std::string, double>> out(count);
  for (int e = 0; e < count; ++e) {
    for (const auto& [paths, p] : law[e]) out[e][paths] = static_cast<double>(p / success);
  }
  return out;
}

// Chi-square of every edition's artwork, the unquota'd layers included, against the
// brute-force law: loose capacities, and tight ones where some arrangements fail and the
// run is drawn again.
TEST(QuotasDrawRun, FollowsTheStatedLawOnSmallCatalogues) {
  const Small small;
  struct Case {
    std::string what;
    std::vector<Layer> layers;
    std::vector<RuleSettings> rules;
    std::vector<LayerQuotas> quotas;
    int count;
  };
  const std::vector<Case> cases = {
      {"one visible layer", small.layers, small.rules, {{"hat", {{"crown", 1}}}}, 3},
      {"visible and hidden",
       small.layers,
       small.rules,
       {{"hat", {{"crown", 1}, {"cap", 1}}}, {"glow", {{"on", 1}}}},
       3},
      // Two quota'd visible layers tied by a rule, with 4 of the 5 identities allowed taken
      // by each run: half the arrangements do not fit, and the chain of swaps fits them.
      {"tight",
       {MakeLayer("hat", {{"crown", 1}, {"cap", 3}}), MakeLayer("body", {{"robot", 5}, {"cat", 2}}),
        MakeLayer("mask", {{"scuba", 1}, {"none", 4}})},
       {Never("hat", "crown", "body", {"robot"}), Never("hat", "crown", "mask", {"none"})},
       {{"hat", {{"crown", 1}}}, {"body", {{"robot", 2}}}},
       4},
  };
  for (const Case& c : cases) {
    const std::vector<std::map<std::string, double>> law =
        ExactEditionLaw(c.layers, c.rules, c.quotas, c.count);
    const Quotas quotas = Compiled(c.quotas, c.rules, c.layers);
    const int runs = 20000 / kScale;
    std::vector<std::map<std::string, int>> seen(c.count);
    RandomGenerator random(7);
    for (int r = 0; r < runs; ++r) {
      Result<std::vector<DNA>> run = quotas.DrawRun(c.count, {}, random);
      ASSERT_TRUE(run.ok()) << c.what << ": " << run.message();
      for (int e = 0; e < c.count; ++e) ++seen[e][Paths((*run)[e])];
    }
    for (int e = 0; e < c.count; ++e) {
      ExpectCountsFollowLaw(law[e], seen[e], runs, c.what + ", edition " + std::to_string(e));
    }
  }
}

// Quotas no collection can meet together end the draw with the pattern that ran out.
TEST(QuotasDrawRun, RefusesQuotasThatCannotBeMetTogether) {
  const std::vector<Layer> layers = {MakeLayer("hat", {{"crown", 1}, {"cap", 3}}),
                                     MakeLayer("body", {{"robot", 5}, {"cat", 2}}),
                                     MakeLayer("mask", {{"a", 1}, {"b", 1}, {"c", 1}})};
  const std::vector<RuleSettings> rules = {Never("hat", "crown", "body", {"robot"})};
  // Each layer on its own is fine (3 crowned cats, 3 capped robots); together every
  // artwork needs a crowned robot.
  const Quotas quotas =
      Compiled({{"hat", {{"crown", 2}}}, {"body", {{"robot", 2}}}}, rules, layers);
  ASSERT_TRUE(quotas.CheckCount(2).ok());
  RandomGenerator random(1);
  EXPECT_EQ(quotas.DrawRun(2, {}, random).message(),
            "quotas: no arrangement of them over a run of 2 fits the rules and layers; the closest "
            "found still has 2 artworks with \"hat\" \"crown\", \"body\" \"robot\", which allow 0");
}

// A hidden layer's quota shares identities with the artworks around it: a run whose earlier
// edition takes the one identity a glowing artwork can have is drawn again, so every run
// that comes out gives the glow to "a" and "b" to the other.
TEST(QuotasDrawRun, DrawsAgainWhenAnEditionFindsNoArtworkLeft) {
  const std::vector<Layer> layers = {MakeLayer("hat", {{"a", 5}, {"b", 1}}),
                                     MakeLayer("glow", {{"on", 1}, {"off", 1}}, true)};
  const std::vector<RuleSettings> rules = {Never("glow", "on", "hat", {"b"})};
  const Quotas quotas = Compiled({{"glow", {{"on", 1}}}}, rules, layers);
  for (uint64_t seed = 0; seed < 100; ++seed) {
    RandomGenerator random(seed);
    Result<std::vector<DNA>> run = quotas.DrawRun(2, {}, random);
    ASSERT_TRUE(run.ok()) << seed << ": " << run.message();
    for (const DNA& dna : *run) {
      EXPECT_EQ(NameOn(dna, "hat"), NameOn(dna, "glow") == "on" ? "a" : "b") << seed;
    }
  }
  // Two glows that both need "a": every attempt fails, and the run is refused.
  const std::vector<Layer> three = {MakeLayer("hat", {{"a", 5}, {"b", 1}}),
                                    MakeLayer("glow", {{"on", 1}, {"off", 1}, {"dim", 1}}, true)};
  const std::vector<RuleSettings> both = {Never("glow", "on", "hat", {"b"}),
                                          Never("glow", "dim", "hat", {"b"})};
  const Quotas never = Compiled({{"glow", {{"on", 1}, {"dim", 1}}}}, both, three);
  RandomGenerator random(3);
  EXPECT_EQ(never.DrawRun(2, {}, random).message(),
            "quotas: no run of 2 artworks met them with the rules and uniqueness in 32 attempts; "
            "the last: no different artwork was left with \"glow\" \"on\" after 0 of them");
}

// The identities of the collection are never drawn again.
TEST(QuotasDrawRun, NeverRepeatsTheCollection) {
  const Small small;
  const Quotas quotas = Compiled({{"hat", {{"crown", 1}}}}, {}, small.layers);
  // Of the 3 crowned identities, the collection holds 2.
  const std::vector<std::string> taken = {".hatcrown.bodyrobot", ".hatcrown.bodycat"};
  for (uint64_t seed = 0; seed < 50; ++seed) {
    RandomGenerator random(seed);
    Result<std::vector<DNA>> run = quotas.DrawRun(3, taken, random);
    ASSERT_TRUE(run.ok()) << run.message();
    for (const DNA& dna : *run) {
      EXPECT_NE(dna.GetCleanString(), taken[0]);
      EXPECT_NE(dna.GetCleanString(), taken[1]);
      if (NameOn(dna, "hat") == "crown") {
        EXPECT_EQ(dna.GetCleanString(), ".hatcrown.bodydog");
      }
    }
  }
}

}  // namespace
}  // namespace tessellor
