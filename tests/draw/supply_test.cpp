#include "draw/supply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/catalogue.hpp"

namespace tessellor {
namespace {

using test_support::EnumerateIdentities;
using test_support::ExpectCountsFollowLaw;
using test_support::Item;
using test_support::MakeLayer;
using test_support::Paths;

// The exact law of a supplied DNA, by brute force: every tuple of elements with its plain
// draw odds (the share of drawn integers that pick each element), kept when its clean string
// is not taken, normalised over what is kept. Keyed by the tuple's paths.
std::map<std::string, double> ConditionalLaw(const std::vector<Layer>& layers,
                                             const std::set<std::string>& taken) {
  std::map<std::string, long double> law;
  long double kept = 0;
  EnumerateIdentities(layers, [&](const DNA& dna, long double p) {
    if (taken.contains(dna.GetCleanString())) return;
    law[Paths(dna)] += p;
    kept += p;
  });
  std::map<std::string, double> normalised;
  for (const auto& [paths, p] : law) normalised[paths] = static_cast<double>(p / kept);
  return normalised;
}

// The supply's peeks counted against the exact conditional law; an outcome outside the law
// fails at once.
void ExpectOdds(const std::vector<Layer>& layers, const std::set<std::string>& taken,
                const std::string& what, uint64_t seed) {
  Supply supply(layers);
  for (const std::string& clean : taken) ASSERT_TRUE(supply.MarkTaken(clean)) << clean;
  const std::map<std::string, double> law = ConditionalLaw(layers, taken);
  const int draws = 40000;
  std::map<std::string, int> seen;
  RandomGenerator random(seed);
  for (int i = 0; i < draws; ++i) {
    const std::optional<DNA> dna = supply.Peek(random);
    ASSERT_TRUE(dna.has_value());
    ASSERT_FALSE(taken.contains(dna->GetCleanString())) << what;
    ASSERT_TRUE(law.contains(Paths(*dna))) << what << ": " << Paths(*dna);
    ++seen[Paths(*dna)];
  }
  ExpectCountsFollowLaw(law, seen, draws, what);
}

constexpr int64_t kTwo61 = int64_t{1} << 61;
constexpr int64_t kTwo62 = int64_t{1} << 62;

// Taken sets hold the heaviest identities, so the odds among the rest differ plainly from
// the unconditioned draw.
TEST(SupplyOdds, MatchThePlainDrawConditionedOnTheIdentityBeingFree) {
  struct Case {
    std::string what;
    std::vector<Layer> layers;
    std::set<std::string> taken;
  };
  const Layer big_a = MakeLayer("a", {{"x", kTwo61}, {"y", kTwo61 + 1}, {"z", kTwo62 - 5}});
  std::vector<Layer> four_big;
  std::set<std::string> three_z;
  for (const char* name : {"a", "b", "c", "d"}) {
    Layer layer = big_a;
    layer.Name = name;
    four_big.push_back(layer);
  }
  // Every identity with at least three z.
  for (int skip = -1; skip < 4; ++skip) {
    for (const char* other : {"x", "y"}) {
      std::string clean;
      for (int l = 0; l < 4; ++l) {
        clean += std::string(".") + four_big[l].Name + (l == skip ? other : "z");
      }
      three_z.insert(clean);
    }
  }
  std::vector<Layer> skewed;
  std::set<std::string> every_big;
  for (const char* name : {"a", "b", "c"}) {
    skewed.push_back(MakeLayer(name, {{"lo", 1}, {"mid", 2}, {"big", kTwo62}}));
  }
  for (const char* a : {"lo", "mid", "big"}) {
    for (const char* b : {"lo", "mid", "big"}) {
      for (const char* c : {"lo", "mid", "big"}) {
        const std::string clean = std::string(".a") + a + ".b" + b + ".c" + c;
        if (clean.find("big") != std::string::npos) every_big.insert(clean);
      }
    }
  }
  const std::vector<Case> cases = {
      {"small weights",
       {MakeLayer("a", {{"x", 1}, {"y", 3}, {"z", 6}}), MakeLayer("b", {{"p", 2}, {"q", 5}})},
       {".az.bq", ".ay.bq", ".az.bp"}},
      {"equal names and a hidden layer",
       {MakeLayer("a", {{"cap", 1}, {"hat", 2}, {"cap", 4}}),
        MakeLayer("h", {{"h", 1}, {"k", 3}}, true), MakeLayer("b", {{"u", 1}, {"v", 3}})},
       {".acap.bv"}},
      {"zero and negative weights",
       {MakeLayer("a", {{"n", -1}, {"w", 0}, {"y", 2}, {"z", 2}}),
        MakeLayer("b", {{"o", 0}, {"p", 1}, {"q", 1}, {"r", 2}})},
       {".az.br", ".ay.br"}},
      {"weights near 2^62 over four layers", four_big, three_z},
      {"heaviest names all taken", skewed, every_big},
      {"nothing taken", {MakeLayer("a", {{"x", 1}, {"y", 3}, {"z", 6}})}, {}},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) ExpectOdds(c.layers, c.taken, c.what, seed++);
}

// With every identity drawn once, then nothing: equal names count once, hidden layers and
// names the draw never picks not at all, layers of a single name settle at once.
TEST(Supply, SendsEveryIdentityOnceThenNothing) {
  struct Case {
    std::string what;
    std::vector<Layer> layers;
  };
  const std::vector<Case> cases = {
      {"empty catalogue", {}},
      {"only hidden layers", {MakeLayer("h", {{"a", 1}, {"b", 1}}, true)}},
      {"a layer nothing can be picked from", {MakeLayer("a", {{"x", 1}}), MakeLayer("z", {})}},
      {"mixed",
       {MakeLayer("one", {{"only", 5}}), MakeLayer("a", {{"n", -1}, {"x", 2}, {"x", 3}, {"y", 9}}),
        MakeLayer("h", {{"h", 1}, {"k", 3}}, true), MakeLayer("single", {{"s", 1}, {"s", 1}}),
        MakeLayer("b", {{"p", 0}, {"q", 1}, {"r", 2}, {"s", 3}, {"t", 1000000000000}})}},
      {"skewed",
       {MakeLayer("a", {{"r", 1}, {"c", kTwo62}}), MakeLayer("b", {{"r", 1}, {"c", kTwo62}}),
        MakeLayer("c", {{"r", 1}, {"m", 7}, {"c", kTwo62}})}},
  };
  for (const Case& c : cases) {
    Supply supply(c.layers);
    RandomGenerator random(5);
    std::set<std::string> sent;
    while (std::optional<DNA> dna = supply.Draw(random)) {
      ASSERT_EQ(dna->Bases.size(), c.layers.size()) << c.what;
      EXPECT_TRUE(sent.insert(dna->GetCleanString()).second) << c.what << ": repeated";
      ASSERT_LE(sent.size(), 1000u) << c.what;
    }
    EXPECT_EQ(sent.size(), CountDistinctIdentities(c.layers)) << c.what;
    EXPECT_EQ(supply.TakenCount(), sent.size()) << c.what;
    EXPECT_TRUE(supply.Exhausted()) << c.what;
    EXPECT_FALSE(supply.Peek(random).has_value()) << c.what;
    for (const std::string& clean : sent) {
      EXPECT_TRUE(supply.IsTaken(clean)) << c.what;
      EXPECT_FALSE(supply.MarkTaken(clean)) << c.what;
    }
  }
}

// Identities given from outside are never drawn; what is no identity of the catalogue is
// refused.
TEST(Supply, MarkTakenFromOutside) {
  const std::vector<Layer> layers = {
      MakeLayer("back.ground", {{"blue", 1}, {"red", 1000000000000}}),
      MakeLayer("eyes", {{"x", 1}}, true),
      MakeLayer("mouth", {{"", 1}, {"smile", 1000000000000}, {"zero", 0}}),
  };
  Supply supply(layers);
  EXPECT_TRUE(supply.MarkTaken(".back.groundred.mouthsmile"));
  EXPECT_FALSE(supply.MarkTaken(".back.groundred.mouthsmile"));
  EXPECT_TRUE(supply.MarkTaken(std::vector<std::string_view>{"red", ""}));
  EXPECT_TRUE(supply.IsTaken(".back.groundred.mouth"));
  EXPECT_TRUE(supply.MarkTaken(".back.groundblue.mouthsmile"));
  for (const char* wrong : {"", ".back.groundred", ".back.groundred.mouthzero",
                            ".back.groundred.mouthsmile.", ".back.groundred.eyesx.mouthsmile",
                            ".back.groundgreen.mouthsmile", ".mouthsmile.back.groundred"}) {
    EXPECT_FALSE(supply.MarkTaken(wrong)) << wrong;
    EXPECT_FALSE(supply.IsTaken(wrong)) << wrong;
  }
  EXPECT_FALSE(supply.MarkTaken(std::vector<std::string_view>{"red"}));
  EXPECT_EQ(supply.TakenCount(), 3u);

  // One identity is left, with odds of 10^-24 in a plain draw.
  RandomGenerator random(9);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(supply.Peek(random)->GetCleanString(), ".back.groundblue.mouth");
  }
  EXPECT_EQ(supply.Draw(random)->GetCleanString(), ".back.groundblue.mouth");
  EXPECT_TRUE(supply.Exhausted());
  EXPECT_FALSE(supply.Draw(random).has_value());

  const std::vector<Layer> none;
  Supply empty_identity(none);
  EXPECT_TRUE(empty_identity.MarkTaken(""));
  EXPECT_TRUE(empty_identity.Exhausted());
}

// 3 x 200 names (8,000,000 identities), one name per layer weighing 10^12 against 1 for
// the others: after the heavy identity, all others sit far below any plain draw's reach.
TEST(Supply, DrawsBeyondAHeavyIdentityInALargeCatalogue) {
  const std::vector<Layer> layers = test_support::HeavyIdentityCatalogue();
  Supply supply(layers);
  RandomGenerator random(3);
  std::set<std::string> sent;
  for (int i = 0; i < 2000; ++i) sent.insert(supply.Draw(random)->GetCleanString());
  EXPECT_EQ(sent.size(), 2000u);
  EXPECT_TRUE(sent.contains(".ae0.be0.ce0"));
}

}  // namespace
}  // namespace tessellor
