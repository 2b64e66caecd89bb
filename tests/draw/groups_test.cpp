// The draw of a grouped collection: exact group shares interleaved by the seeded draw, the
// law of the draw inside a group, identities of group and traits, and parts at their depths.
#include "draw/groups.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/catalogue.hpp"

namespace tessellor {
namespace {

using test_support::Item;
using test_support::MakeLayer;

// A group from its layers; `parts` maps a part layer's index to its parent's.
CatalogueGroup Group(const std::string& name, std::optional<uint64_t> count, uint64_t weight,
                     std::vector<Layer> layers, std::map<size_t, size_t> parts = {}) {
  GroupSettings settings{name, count, weight, false, {}};
  for (size_t i = 0; i < layers.size(); ++i) {
    LayerSettings layer{layers[i].Name, layers[i].Opacity};
    if (parts.contains(i)) {
      layer.PartOf = layers[parts.at(i)].Name;
      layer.PartOfIndex = parts.at(i);
    }
    settings.Layers.push_back(layer);
  }
  return MakeCatalogueGroup(settings, std::move(layers));
}

std::vector<DNA> DrawRun(const std::vector<CatalogueGroup>& groups, int64_t count, uint64_t seed) {
  Channel<DNA> queue;
  RandomGenerator random(seed);
  std::thread producer([&] { GenerateGroupedDNAs(groups, count, queue, random); });
  std::vector<DNA> run;
  while (std::optional<DNA> dna = queue.Receive()) run.push_back(std::move(*dna));
  producer.join();
  return run;
}

std::vector<CatalogueGroup> FourGroups() {
  const std::vector<Layer> body = {MakeLayer("body", {{"a", 1}, {"b", 2}, {"c", 3}}),
                                   MakeLayer("hat", {{"x", 1}, {"y", 1}, {"z", 5}, {"w", 1}})};
  return {Group("Ape", 3, 1, body), Group("Robot", 5, 1, body),
          Group("Alien", std::nullopt, 2, body), Group("Ghost", std::nullopt, 1, body)};
}

TEST(GroupedDraw, CountedGroupsGetExactlyTheirCountsInterleavedByTheSeed) {
  const std::vector<CatalogueGroup> groups = FourGroups();
  std::set<std::string> first_groups;
  for (uint64_t count : {8u, 9u, 20u, 32u}) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      const std::vector<DNA> run = DrawRun(groups, static_cast<int64_t>(count), seed);
      ASSERT_EQ(run.size(), count);
      std::map<std::string, uint64_t> shares;
      std::set<std::string> identities;
      for (const DNA& dna : run) {
        ++shares[dna.Group];
        EXPECT_TRUE(identities.insert(dna.GetCleanString()).second) << dna.GetCleanString();
      }
      EXPECT_EQ(shares["Ape"], 3u) << count << " seed " << seed;
      EXPECT_EQ(shares["Robot"], 5u) << count << " seed " << seed;
      EXPECT_EQ(shares["Alien"] + shares["Ghost"], count - 8);
      first_groups.insert(run.front().Group);
      // Not in blocks: the counted groups are spread through the run.
      if (count == 32 && seed == 1) {
        size_t last_counted = 0;
        for (size_t i = 0; i < run.size(); ++i) {
          if (run[i].Group == "Ape" || run[i].Group == "Robot") last_counted = i;
        }
        EXPECT_GT(last_counted, 8u);
      }
    }
  }
  EXPECT_EQ(first_groups.size(), 4u) << "every group opens some run";
  // 32 is every artwork the groups give: 3 + 5 counted, 12 of each weighted group.
  EXPECT_EQ(GroupCountRange(groups).largest, 32u);
  // The same seed gives the same run.
  const std::vector<DNA> once = DrawRun(groups, 20, 7);
  const std::vector<DNA> again = DrawRun(groups, 20, 7);
  for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i].GetId(), again[i].GetId());
}

TEST(GroupedDraw, FillsEveryGroupToItsCapacityWithoutTwoArtworksOfOneGroupAndTraits) {
  // Both groups share the trait names: an artwork is told apart by its group too.
  const std::vector<Layer> layers = {MakeLayer("body", {{"a", 1}, {"b", 9}}),
                                     MakeLayer("eyes", {{"x", 3}, {"y", 1}, {"x", 2}})};
  const std::vector<CatalogueGroup> groups = {Group("Ape", std::nullopt, 50, layers),
                                              Group("Robot", 2, 1, layers)};
  const GroupRange range = GroupCountRange(groups);
  EXPECT_EQ(range.least, 2u);
  EXPECT_EQ(range.largest, 6u);  // four identities drawn by weight, two counted
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    const std::vector<DNA> run = DrawRun(groups, 6, seed);
    ASSERT_EQ(run.size(), 6u);
    std::set<std::string> identities;
    for (const DNA& dna : run) identities.insert(dna.GetCleanString());
    EXPECT_EQ(identities.size(), 6u);
    EXPECT_TRUE(identities.contains(".typeApe.bodya.eyesy"));
  }
}

// The two artworks of the counted group "Ape" of a run, in edition order, against the exact
// law: the group's plain draw, the second conditioned on an identity the first did not take.
TEST(GroupedDraw, InsideAGroupFollowsThePlainDrawConditionedOnANewIdentity) {
  const std::vector<Layer> ape = {MakeLayer("hat", {{"crown", 1}, {"cap", 3}}),
                                  MakeLayer("hat back", {{"crown", 1}, {"cap", 1}}),
                                  MakeLayer("body", {{"robot", 2}, {"cat", 1}, {"dog", 1}})};
  const std::vector<CatalogueGroup> groups = {
      Group("Ape", 2, 1, ape, {{1, 0}}),
      Group("Robot", std::nullopt, 1, {MakeLayer("body", {{"robot", 1}, {"tin", 1}})})};
  const CatalogueGroup& group = groups[0];
  std::map<std::string, long double> single;
  test_support::EnumerateIdentities(
      group.Traits, [&](const DNA& dna, long double p) { single[dna.GetCleanString()] += p; });
  std::map<std::string, double> law;
  for (const auto& [first, p] : single) {
    for (const auto& [second, q] : single) {
      if (first != second) law[first + " " + second] = static_cast<double>(p * q / (1 - p));
    }
  }
  std::map<std::string, int> seen;
  const int runs = 6000;
  for (int seed = 0; seed < runs; ++seed) {
    std::vector<std::string> apes;
    for (const DNA& dna : DrawRun(groups, 3, static_cast<uint64_t>(seed))) {
      if (dna.Group != "Ape") continue;
      DNA traits;
      for (const Base& base : dna.Bases) {
        if (!base.Part) traits.Bases.push_back(base);
      }
      apes.push_back(traits.GetCleanString());
    }
    ASSERT_EQ(apes.size(), 2u);
    ++seen[apes[0] + " " + apes[1]];
  }
  test_support::ExpectCountsFollowLaw(law, seen, runs, "two artworks of one group");
}

TEST(GroupedDraw, PartsTakeTheirParentsElementAtTheirOwnDepth) {
  // hair back (a part of hair) below the body, hair above it; "bald" has no back.
  Layer back = MakeLayer("hair back", {{"long", 1}, {"bun", 1}}, false, 0.5f);
  const CatalogueGroup group =
      Group("Ape", std::nullopt, 1,
            {back, MakeLayer("body", {{"fur", 1}}),
             MakeLayer("hair", {{"long", 1}, {"bald", 1}}, /*hidden=*/true, 0.25f)},
            {{0, 2}});
  EXPECT_EQ(group.Traits.size(), 2u);
  DNA traits;
  traits.Bases = {MakeBase(group.Traits[0], &group.Traits[0].Elements[0]),
                  MakeBase(group.Traits[1], &group.Traits[1].Elements[0])};
  const DNA long_hair = CompleteGroupDNA(group, traits);
  ASSERT_EQ(long_hair.Bases.size(), 3u);
  EXPECT_EQ(long_hair.Group, "Ape");
  EXPECT_EQ(long_hair.Bases[0].Path, "hair back/0");
  EXPECT_TRUE(long_hair.Bases[0].Part);
  EXPECT_EQ(long_hair.Bases[0].Opacity, 0.25f);  // its parent's: it was given none
  EXPECT_EQ(long_hair.Bases[1].Path, "body/0");
  EXPECT_EQ(long_hair.Bases[2].Path, "hair/0");
  // The part is no trait: the identity is the group's and the traits' alone, even with the
  // parent left out of it.
  EXPECT_EQ(long_hair.GetCleanString(), ".typeApe.bodyfur");
  traits.Bases[1] = MakeBase(group.Traits[1], &group.Traits[1].Elements[1]);
  const DNA bald = CompleteGroupDNA(group, traits);
  ASSERT_EQ(bald.Bases.size(), 2u);
  EXPECT_EQ(bald.Bases[1].Path, "hair/1");
}

}  // namespace
}  // namespace tessellor
