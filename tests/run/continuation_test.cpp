// Extending a collection in-process: what ReadExistingCollection takes out of the supply
// from an output folder written by hand, and the collections it refuses to extend.
#include "run/continuation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Two layers of two elements each (four identities) and a hidden third that is no part of
// the identity; documents and stills written the way a run names them.
class ContinuationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = Config{};
    layers_.clear();
    config_.OutputDirectory = ws_.Path("out") + "/";
    config_.Artwork.Prefix = "t";
    config_.Metadata.Export = true;
    for (const char* name : {"a", "b", "glow"}) {
      Layer layer;
      layer.Name = name;
      layer.ByPassDNA = std::string(name) == "glow";
      layer.Elements = {Element{"x", "", 1}, Element{"y", "", 1}};
      layers_.push_back(layer);
    }
  }

  void WriteStill(uint64_t n) const {
    ws_.WritePngRgba8("out/images/t-" + std::to_string(n) + ".png", 2, 2,
                      test_support::SolidRgba(2, 2, 9, 9, 9, 255));
  }
  void WriteDocument(uint64_t n, const std::vector<std::string>& values) const {
    const std::string name = "t-" + std::to_string(n);
    Json attributes = Json::array();
    for (size_t i = 0; i < values.size(); ++i) {
      attributes.push_back({{"trait_type", layers_[i].Name}, {"value", values[i]}});
    }
    ws_.WriteFile(
        "out/json/" + name + ".json",
        Json{{"name", name}, {"edition", std::to_string(n)}, {"Attributes", attributes}}.dump());
  }
  void WriteEdition(uint64_t n, const std::vector<std::string>& values) const {
    WriteStill(n);
    WriteDocument(n, values);
  }

  Result<ExistingCollection> Read(Supply& supply, const TraitRules& rules = {}) const {
    return ReadExistingCollection(config_, layers_, supply, rules);
  }

  test_support::TempWorkspace ws_;
  Config config_;
  std::vector<Layer> layers_;
};

TEST_F(ContinuationTest, TakesEveryIdentityHeldAndNumbersAfterTheHighestEdition) {
  WriteEdition(1, {"y", "x", "x"});
  WriteEdition(2, {"x", "x", "y"});
  WriteEdition(3, {"y", "y", "x"});
  Supply supply(layers_);
  const Result<ExistingCollection> read = Read(supply);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(read->artworks, 3u);
  EXPECT_EQ(read->highest_edition, 3u);
  EXPECT_THAT(read->elements, ElementsAre(ElementsAre(1u, 0u, 0u), ElementsAre(0u, 0u, 1u),
                                          ElementsAre(1u, 1u, 0u)));
  EXPECT_THAT(read->identities, ElementsAre(".ay.bx", ".ax.bx", ".ay.by"));
  EXPECT_TRUE(read->one_of_ones.empty());
  // The hidden layer takes no part: three of the four identities are taken, whichever glow.
  EXPECT_EQ(supply.TakenCount(), 3u);
  EXPECT_TRUE(supply.IsTaken(".ay.bx"));
  EXPECT_TRUE(supply.IsTaken(".ax.bx"));
  EXPECT_TRUE(supply.IsTaken(".ay.by"));
  EXPECT_FALSE(supply.IsTaken(".ax.by"));
  // Without rules nothing is counted against them.
  EXPECT_EQ(read->allowed_identities, 0u);
  EXPECT_EQ(read->breaking_rules, 0u);
}

TEST_F(ContinuationTest, CountsTheArtworksTheRulesAllowAndThoseThatBreakThem) {
  WriteEdition(1, {"x", "x", "x"});  // breaks "a x never with b x"
  WriteEdition(2, {"x", "y", "x"});
  WriteEdition(3, {"y", "x", "y"});
  RuleSettings rule;
  rule.If = {RuleCondition{"a", {"x"}}};
  rule.Never = {RuleCondition{"b", {"x"}}};
  Result<TraitRules> rules = TraitRules::Compile({rule}, layers_);
  ASSERT_TRUE(rules.ok()) << rules.message();
  Supply supply(layers_);
  const Result<ExistingCollection> read = Read(supply, *rules);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(read->allowed_identities, 2u);
  EXPECT_EQ(read->breaking_rules, 1u);
  EXPECT_EQ(supply.TakenCount(), 3u);  // the one breaking a rule is kept and never drawn again
}

// Each case leaves a collection that cannot be extended; the message must say why and name
// the folder or file at fault.
TEST_F(ContinuationTest, RefusesACollectionItCannotExtend) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> message_parts;
  };
  const std::string out = ws_.Path("out") + "/";
  const std::string cannot = "unable to continue the collection due to an error: ";
  const std::vector<Case> cases = {
      {"metadata export off",
       [this] {
         WriteEdition(1, {"x", "x", "x"});
         config_.Metadata.Export = false;
       },
       {cannot + "metadata export is off", out + "json/"}},
      {"no output folder at all", [] {}, {cannot + "no documents in " + out + "json/"}},
      {"stills alone, none with its document",
       [this] {
         WriteStill(1);
         WriteStill(2);
       },
       {cannot + "the stills in " + out + "images/ have no documents"}},
      {"a still without its document among complete editions",
       [this] {
         WriteEdition(1, {"x", "x", "x"});
         WriteStill(2);
         WriteEdition(3, {"y", "y", "y"});
       },
       // The reader's own words, as for any problem it finds.
       {"edition 2: " + out + "json/t-2.json is missing"}},
      {"a document whose element the layers lost",
       [this] {
         WriteEdition(1, {"x", "x", "x"});
         layers_[1].Elements[0].Weight = 0;
       },
       {"unable to use " + out + "json/t-1.json", "can no longer be drawn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ws_.Path("out"));
    SetUp();  // a fresh configuration and layers for each case
    c.make();
    Supply supply(layers_);
    const Result<ExistingCollection> read = Read(supply);
    ASSERT_FALSE(read.ok());
    for (const std::string& part : c.message_parts) EXPECT_THAT(read.message(), HasSubstr(part));
  }
}

}  // namespace
}  // namespace tessellor
