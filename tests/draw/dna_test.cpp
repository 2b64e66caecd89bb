/*
 * Checks how artworks are drawn from weighted layers, from a single draw up to a whole threaded
 * supply. The first tests copy the random generator before CreateDNA and repeat its draws on the
 * copy, so both the picked element and the amount of randomness used are known. Next come the
 * clean string and the id made from it, then the checks on a catalogue: which layer cannot be
 * drawn and how many identities exist. The last tests run GenerateDNAs on a producer thread and
 * compare what arrives through the channel with those identity counts and with the odds the
 * weights give.
 */
#include "draw/dna.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "draw/supply.hpp"
#include "support/catalogue.hpp"

namespace tessellor {
namespace {

using test_support::Item;
using test_support::MakeLayer;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Names each element by its index, so no two share a name and a failed pick can be traced to its
// weight by the path "l/<index>".
Layer Weights(const std::vector<int64_t>& weights) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < weights.size(); ++i)
    items.push_back({"e" + std::to_string(i), weights[i]});
  return MakeLayer("l", items);
}

// For every drawn integer r the element it must pick; the generator is replayed from a
// copy, which also shows that the draw takes exactly one integer per layer.
TEST(CreateDNA, PicksTheFirstElementWhoseRunningSumExceedsTheDrawnInteger) {
  struct Case {
    std::vector<int64_t> weights;
    std::vector<std::size_t> pick;  // pick[r] for r = 0 .. total-1
  };
  // Each pick list is as long as the weights' total. For -5, 3, 10 the running sums are -5, -2 and
  // 8, so each r from 0 to 7 falls to element 2. A weight of 0 leaves the sum unchanged and can
  // never be the first to exceed r.
  const std::vector<Case> cases = {
      {{1, 3, 6}, {0, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
      {{-5, 3, 10}, {2, 2, 2, 2, 2, 2, 2, 2}},
      {{0, 2}, {1, 1}},
      {{0, 0, 1, 2}, {2, 3, 3}},
      {{2, 2}, {0, 0, 1, 1}},
      {{7}, {0, 0, 0, 0, 0, 0, 0}},
      {{5, -3, 2}, {0, 0, 0, 0}},  // out of order: the running sum 4 never beats the earlier 5
  };
  for (const Case& c : cases) {
    const Layer layer = Weights(c.weights);
    std::set<int64_t> seen;
    for (uint64_t seed = 0; seed < 300; ++seed) {
      RandomGenerator random(seed);
      RandomGenerator replay = random;
      // The replay must use the same distribution type and range as the draw, because the standard
      // leaves the mapping from generator output to integer to the library. The range 0 to total -
      // 1 comes from the length of pick.
      const int64_t r = std::uniform_int_distribution<int64_t>(
          0, static_cast<int64_t>(c.pick.size()) - 1)(replay);
      const DNA dna = CreateDNA({layer}, random);
      ASSERT_EQ(dna.Bases.size(), 1u);
      EXPECT_EQ(dna.Bases[0].Path, "l/" + std::to_string(c.pick[static_cast<std::size_t>(r)]))
          << "weights " << testing::PrintToString(c.weights) << ", r = " << r;
      // Equal generator states after both draws mean that CreateDNA consumed just what one integer
      // takes.
      EXPECT_TRUE(random == replay);
      seen.insert(r);
    }
    // Guards the loop itself: if the 300 seeds missed some r, part of the pick table would go
    // untested.
    EXPECT_EQ(seen.size(), c.pick.size());
  }
}

// The expected counts are 100000 times 1/10, 3/10 and 6/10. Their standard deviations are about
// 95, 145 and 155, so each tolerance is close to five of them.
TEST(CreateDNA, FollowsTheWeightsWithAFixedSeed) {
  const Layer layer = Weights({1, 3, 6});
  RandomGenerator random(20240601);
  std::map<std::string, int> counts;
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) ++counts[CreateDNA({layer}, random).Bases[0].Path];
  EXPECT_NEAR(counts["l/0"], 10000, 500);
  EXPECT_NEAR(counts["l/1"], 30000, 700);
  EXPECT_NEAR(counts["l/2"], 60000, 800);
}

TEST(CreateDNA, DrawsOneBasePerLayerInOrderHiddenLayersIncluded) {
  const std::vector<Layer> layers = {
      MakeLayer("background", {{"blue", 2}, {"red", 5}}, false, 0.5f),
      MakeLayer("eyes", {{"green", 1}}, true, 0.25f),
      MakeLayer("mouth", {{"smile", 3}, {"frown", 4}, {"open", 9}}),
  };
  RandomGenerator random(7);
  RandomGenerator replay = random;
  const DNA dna = CreateDNA(layers, random);
  // The totals are 2 + 5, 1 and 3 + 4 + 9, in layer order. The hidden layer and its single element
  // are replayed too, so skipping either in the draw could shift the picks of later layers.
  for (int64_t total : {7, 1, 16}) std::uniform_int_distribution<int64_t>(0, total - 1)(replay);
  EXPECT_TRUE(random == replay);

  ASSERT_EQ(dna.Bases.size(), 3u);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    EXPECT_EQ(dna.Bases[i].Type, layers[i].Name);
    EXPECT_EQ(dna.Bases[i].Hidden, layers[i].ByPassDNA);
    EXPECT_EQ(dna.Bases[i].Opacity, layers[i].Opacity);
    EXPECT_EQ(dna.Bases[i].Path.substr(0, layers[i].Name.size() + 1), layers[i].Name + "/");
  }
  EXPECT_EQ(dna.Bases[1].Name, "green");
  EXPECT_EQ(dna.Bases[1].Path, "eyes/0");

  // With no layers there is nothing to draw, so the generator must stay as it was.
  RandomGenerator untouched(7);
  RandomGenerator before = untouched;
  EXPECT_TRUE(CreateDNA({}, untouched).Bases.empty());
  EXPECT_TRUE(untouched == before);
}

// The path, not the name, tells the two caps apart; merging elements by name before the draw would
// leave one path here.
TEST(CreateDNA, ElementsOfEqualNameAreSeparateCandidates) {
  const Layer layer = MakeLayer("hat", {{"cap", 1}, {"cap", 1}});
  RandomGenerator random(3);
  std::set<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    const Base base = CreateDNA({layer}, random).Bases[0];
    EXPECT_EQ(base.Name, "cap");
    paths.insert(base.Path);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"hat/0", "hat/1"}));
}

TEST(DnaIdentity, CleanStringSkipsHiddenBasesAndIdIsBase64OfSha1) {
  DNA dna;
  dna.Bases = {Base{"blue", "b.png", 1, false, "background"},
               Base{"green", "g.png", 1, true, "eyes"}, Base{"smile", "s.png", 1, false, "mouth"}};
  // Each visible base adds a dot, its Type and its Name, in base order; "green" of the hidden
  // "eyes" adds nothing.
  EXPECT_EQ(dna.GetCleanString(), ".backgroundblue.mouthsmile");
  EXPECT_EQ(dna.GetId(), "jFXX8+qZf8izP2stPa7OcDDPUp0=");

  DNA other_hidden = dna;
  other_hidden.Bases[1].Name = "red";
  EXPECT_EQ(other_hidden.GetId(), dna.GetId());

  DNA all_hidden;
  all_hidden.Bases = {Base{"blue", "b.png", 1, true, "background"}};
  EXPECT_EQ(all_hidden.GetCleanString(), "");
  EXPECT_EQ(all_hidden.GetId(), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
  EXPECT_EQ(DNA{}.GetId(), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
}

TEST(DnaIdentity, IsUniqueComparesCleanStringsExactly) {
  DNA dna;
  dna.Bases = {Base{"b", "", 1, false, "a"}, Base{"d", "", 1, false, "c"}};
  DnaList list;
  EXPECT_TRUE(IsUnique(list, dna));
  // A prefix of the clean string and the same string in other case must not count as a match.
  list.insert(".ab.c");
  list.insert(".AB.CD");
  EXPECT_TRUE(IsUnique(list, dna));
  list.insert(".ab.cd");
  EXPECT_FALSE(IsUnique(list, dna));
}

TEST(FindUndrawableLayer, NamesTheFirstLayerWhoseWeightsDoNotSumIntoOneToInt64Max) {
  struct Case {
    std::vector<int64_t> weights;
    bool drawable;
  };
  // Some rows would look drawable if the sum wrapped at 64 bits: three times INT64_MAX wraps to
  // INT64_MAX - 2, and twice INT64_MIN plus INT64_MAX wraps to INT64_MAX.
  const std::vector<Case> cases = {
      {{}, true},  // no elements: the count cap handles it, not the draw
      {{1}, true},
      {{0, 0}, false},
      {{-5, 3}, false},
      {{-5, 5}, false},
      {{-5, 3, 10}, true},
      {{kMax}, true},
      {{kMax, 1}, false},
      {{kMax, kMax, kMax}, false},
      {{-1, kMax, 1}, true},  // the running sum passes INT64_MAX, the total does not
      {{kMin, kMin, kMax}, false},
  };
  for (const Case& c : cases) {
    // The layer under test sits between one that can be drawn and one that cannot. When its
    // weights are fine the search must go on to "zero"; when they are not, it must stop at "l".
    const std::vector<Layer> layers = {MakeLayer("fine", {{"x", 1}}), Weights(c.weights),
                                       MakeLayer("zero", {{"y", 0}})};
    const std::optional<std::string> found = FindUndrawableLayer(layers);
    EXPECT_EQ(found,
              c.drawable ? std::optional<std::string>("zero") : std::optional<std::string>("l"))
        << testing::PrintToString(c.weights);
  }
  EXPECT_EQ(FindUndrawableLayer({}), std::nullopt);
}

TEST(CountDistinctIdentities, MultipliesThePickableNamesOfVisibleLayers) {
  using Layers = std::vector<Layer>;
  const Layer two = MakeLayer("a", {{"x", 1}, {"y", 1}});
  const Layer three_hidden = MakeLayer("b", {{"x", 1}, {"y", 1}, {"z", 1}}, true);
  struct Case {
    std::string what;
    Layers layers;
    uint64_t expected;
  };
  // A name counts if some r picks it. For 5, -3, 2 the sums are 5, 2, 4 and r stays below 4, so
  // only x is reachable; for 5, -3, 4 the total is 6 and r = 5 reaches z.
  const std::vector<Case> cases = {
      {"empty catalogue", {}, 1},
      {"hidden layer left out", {two, three_hidden}, 2},
      {"all hidden", {three_hidden, three_hidden}, 1},
      {"equal names once", {MakeLayer("a", {{"x", 1}, {"x", 2}, {"y", 3}})}, 2},
      {"weight 0 never picked", {MakeLayer("a", {{"x", 0}, {"y", 1}})}, 1},
      {"-5, 3, 10", {MakeLayer("a", {{"x", -5}, {"y", 3}, {"z", 10}})}, 1},
      {"-1, 2, 2", {MakeLayer("a", {{"x", -1}, {"y", 2}, {"z", 2}})}, 2},
      {"out of order 5, -3, 2", {MakeLayer("a", {{"x", 5}, {"y", -3}, {"z", 2}})}, 1},
      {"out of order 5, -3, 4", {MakeLayer("a", {{"x", 5}, {"y", -3}, {"z", 4}})}, 2},
      {"visible layer without elements", {two, MakeLayer("e", {})}, 0},
      {"hidden layer without elements", {two, MakeLayer("e", {}, true)}, 2},
      {"visible layer of weight 0", {two, MakeLayer("z", {{"x", 0}})}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountDistinctIdentities(c.layers), c.expected) << c.what;

  // 63 layers of two names give 2^63, which still fits. One more makes 2^64, so the count
  // saturates at the largest uint64_t and must stay there when multiplied again.
  Layers many(63, two);
  EXPECT_EQ(CountDistinctIdentities(many), uint64_t{1} << 63);
  many.push_back(two);
  EXPECT_EQ(CountDistinctIdentities(many), std::numeric_limits<uint64_t>::max());
  many.push_back(MakeLayer("x", {{"x", 1}, {"y", 1}, {"z", 1}}));
  EXPECT_EQ(CountDistinctIdentities(many), std::numeric_limits<uint64_t>::max());
}

// Runs the producer on its own thread and takes everything it sends, as the run driver does.
std::vector<DNA> Supply(const std::vector<Layer>& layers, int64_t count, uint64_t seed) {
  Channel<DNA> dna_queue;
  RandomGenerator random(seed);
  // The lambda holds references to locals, so the thread must be joined before this function
  // returns. The receiving loop ends only when the channel yields no more, which is how a test
  // notices that the producer closed it.
  std::thread producer([&] { GenerateDNAs(layers, count, dna_queue, random); });
  std::vector<DNA> received;
  while (std::optional<DNA> dna = dna_queue.Receive()) received.push_back(std::move(*dna));
  producer.join();
  return received;
}

// A set drops repeats, so comparing its size with the number of DNAs shows whether all identities
// differ.
std::set<std::string> CleanStrings(const std::vector<DNA>& dnas) {
  std::set<std::string> clean;
  for (const DNA& dna : dnas) clean.insert(dna.GetCleanString());
  return clean;
}

TEST(GenerateDNAsThreaded, SuppliesTheCountOfDifferentIdentitiesThenCloses) {
  const Layer a = MakeLayer("a", {{"x", 1}, {"y", 2}});
  const Layer b_hidden = MakeLayer("b", {{"p", 1}, {"q", 1}, {"r", 1}}, true);
  const Layer c = MakeLayer("c", {{"m", 1}, {"n", 1}, {"o", 1}});

  EXPECT_TRUE(Supply({a, c}, 0, 1).empty());
  EXPECT_TRUE(Supply({a, c}, -3, 1).empty());

  // An empty catalogue still has one identity, the DNA without bases.
  const std::vector<DNA> one_empty = Supply({}, 1, 1);
  ASSERT_EQ(one_empty.size(), 1u);
  EXPECT_TRUE(one_empty[0].Bases.empty());

  const std::vector<DNA> hidden = Supply({a, b_hidden}, 2, 1);
  EXPECT_EQ(hidden.size(), 2u);
  EXPECT_EQ(CleanStrings(hidden).size(), 2u);

  const std::vector<DNA> four = Supply({a, b_hidden, c}, 4, 2);
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(CleanStrings(four).size(), 4u);
  for (const DNA& dna : four) EXPECT_EQ(dna.Bases.size(), 3u);

  // Two names in a times three in c make 6 identities, so this run must use up every one; the
  // hidden layer adds none.
  const std::vector<DNA> all = Supply({a, b_hidden, c}, 6, 3);
  EXPECT_EQ(CleanStrings(all).size(), 6u);
  EXPECT_EQ(all.size(), 6u);
}

// A count the catalogue cannot meet, or a layer the draw cannot take, must not hang the
// producer: it sends what exists and closes.
TEST(GenerateDNAsThreaded, StopsAtTheLastIdentityAndRefusesUndrawableLayers) {
  // The two y elements share a name and "zero" is never picked, which leaves x and y: 2 DNAs
  // although 5 are asked for.
  const Layer a = MakeLayer("a", {{"x", 1}, {"y", 2}, {"y", 3}, {"zero", 0}});
  EXPECT_EQ(Supply({a}, 5, 1).size(), 2u);
  EXPECT_EQ(Supply({MakeLayer("h", {{"x", 1}}, true)}, 3, 1).size(), 1u);
  // Hidden layers are drawn as well, so one with a total of 0 stops the supply even though it has
  // no part in the identity.
  EXPECT_TRUE(Supply({a, MakeLayer("z", {{"x", 0}}, true)}, 1, 1).empty());
}

// Ten layers of weights 1 and 1,000,000: the last identity has odds of 10^-60 per plain
// draw, so the supply has to draw among the identities left.
TEST(GenerateDNAsThreaded, SuppliesEveryIdentityOfASkewedCatalogue) {
  std::vector<Layer> layers;
  for (int i = 0; i < 10; ++i) {
    layers.push_back(MakeLayer("l" + std::to_string(i), {{"rare", 1}, {"common", 1000000}}));
  }
  // Placed in the middle, the hidden layer shifts the base positions of the visible layers after
  // it. The visible ones alone give 2^10 = 1024 identities, while each DNA carries 11 bases.
  layers.insert(layers.begin() + 3, MakeLayer("hidden", {{"h", 1}, {"k", 1}}, true));
  const std::vector<DNA> all = Supply(layers, 1024, 11);
  EXPECT_EQ(all.size(), 1024u);
  EXPECT_EQ(CleanStrings(all).size(), 1024u);
  for (const DNA& dna : all) ASSERT_EQ(dna.Bases.size(), 11u);
  EXPECT_EQ(all.front().GetCleanString(),
            ".l0common.l1common.l2common.l3common.l4common.l5common.l6common.l7common.l8common"
            ".l9common");
}

// 3 x 200 names, 8,000,000 identities, one name per layer weighing 10^12 against 1: the
// second DNA has odds of about 6 x 10^-10 per plain draw, yet comes at once.
TEST(GenerateDNAsThreaded, SuppliesBeyondTheHeavyIdentityOfALargeCatalogue) {
  const std::vector<Layer> layers = test_support::HeavyIdentityCatalogue();
  const std::vector<DNA> two = Supply(layers, 2, 4);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].GetCleanString(), ".ae0.be0.ce0");
  EXPECT_NE(two[1].GetCleanString(), ".ae0.be0.ce0");
}

// Once the supply draws among the identities left, each keeps odds proportional to its
// weight, the element inside a name follows its own weight and hidden layers the plain
// rule. After (b, e) the identities left weigh about (b,d) 2, (b,c) 1, (a,e) 1 (units of
// 10^9), then (a,d) 2 against (a,c) 1.
TEST(GenerateDNAsThreaded, DrawsAmongTheIdentitiesLeftByTheirWeights) {
  const std::vector<Layer> layers = {
      MakeLayer("first", {{"a", 1}, {"b", 400000000}, {"b", 600000000}}),
      MakeLayer("hidden", {{"h", 1}, {"k", 3}}, true),
      MakeLayer("second", {{"c", 1}, {"d", 2}, {"e", 1000000000}}),
  };
  std::map<std::string, int> second_sent;
  int a_d_before_a_c = 0;
  std::map<std::string, int> b_paths;
  std::map<std::string, int> hidden_names;
  const int runs = 300;
  for (int run = 0; run < runs; ++run) {
    // Two names times three make 6 identities, so each run empties the catalogue and shows the
    // full order in which they were sent.
    const std::vector<DNA> all = Supply(layers, 6, static_cast<uint64_t>(run));
    ASSERT_EQ(all.size(), 6u);
    ASSERT_EQ(CleanStrings(all).size(), 6u);
    EXPECT_EQ(all[0].GetCleanString(), ".firstb.seconde");
    ++second_sent[all[1].GetCleanString()];
    // The three identities weighing about 10^9 fill places 1 to 3, so the last two places fall to
    // a with d or c.
    EXPECT_EQ(all[4].Bases[0].Name, "a");
    if (all[4].Bases[2].Name == "d") ++a_d_before_a_c;
    // Starts at 1 to leave out the first DNA, which is sent before any identity is taken.
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i].Bases[0].Name == "b") ++b_paths[all[i].Bases[0].Path];
      ++hidden_names[all[i].Bases[1].Name];
    }
  }
  EXPECT_NEAR(second_sent[".firstb.secondd"] / double(runs), 0.50, 0.1);
  EXPECT_NEAR(second_sent[".firstb.secondc"] / double(runs), 0.25, 0.08);
  EXPECT_NEAR(second_sent[".firsta.seconde"] / double(runs), 0.25, 0.08);
  EXPECT_NEAR(a_d_before_a_c / double(runs), 2.0 / 3, 0.1);
  // The two b elements weigh 400000000 and 600000000, so the second should supply 0.6 of the b
  // picks.
  EXPECT_NEAR(b_paths["first/2"] / double(b_paths["first/1"] + b_paths["first/2"]), 0.6, 0.06);
  // Five DNAs per run are counted, and k has 3 of the hidden layer's total weight of 4.
  EXPECT_NEAR(hidden_names["k"] / double(5 * runs), 0.75, 0.04);
}

}  // namespace
}  // namespace tessellor
