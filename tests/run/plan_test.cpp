// The run's plan in-process: configurations against a small catalogue, and the maximum
// offered, the count made, the form of the draw, the one-of-ones' editions and the
// refusals the plan gives for each.
#include "run/plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/png.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;

RuleSettings Never(const std::string& if_layer, const std::string& if_value,
                   const std::string& never_layer, const std::string& never_value) {
  RuleSettings rule;
  rule.If = {RuleCondition{if_layer, {if_value}}};
  rule.Never = {RuleCondition{never_layer, {never_value}}};
  return rule;
}

// Layers a (x, y, z) and b (x, y) make 6 identities; the hidden glow (x, y) doubles the
// maximum a fresh run offers (12) but no identity. Canvas 2x2, for one-of-ones.
class PlanTest : public ::testing::Test {
 public:  // the cases' set-up functions take the fixture
  void SetUp() override {
    config_ = Config{};
    config_.OutputDirectory = ws_.Path("out") + "/";
    config_.Artwork.Prefix = "t";
    config_.Artwork.Width = 2;
    config_.Artwork.Height = 2;
    config_.Metadata.Export = true;
    layers_ = {MakeLayer("a", {"x", "y", "z"}), MakeLayer("b", {"x", "y"}),
               MakeLayer("glow", {"x", "y"}, true)};
  }

  static Layer MakeLayer(const std::string& name, const std::vector<std::string>& elements,
                         bool hidden = false, int64_t weight = 1) {
    Layer layer;
    layer.Name = name;
    layer.ByPassDNA = hidden;
    for (const std::string& element : elements) layer.Elements.push_back({element, "", weight});
    return layer;
  }

  // Two one-of-ones of the canvas size in ones/.
  void WriteOneOfOnes(std::vector<uint64_t> editions) {
    ws_.WritePngRgba8("ones/alpha.png", 2, 2, test_support::SolidRgba(2, 2, 1, 2, 3, 255));
    ws_.WritePngRgba8("ones/beta.png", 2, 2, test_support::SolidRgba(2, 2, 4, 5, 6, 255));
    config_.OneOfOnes = OneOfOnesSettings{ws_.Path("ones"), std::move(editions)};
  }

  // A drawn edition of the collection in out/, as a run writes it.
  void WriteEdition(uint64_t n, const std::vector<std::string>& values) const {
    const std::string name = "t-" + std::to_string(n);
    ws_.WritePngRgba8("out/images/" + name + ".png", 2, 2,
                      test_support::SolidRgba(2, 2, 9, 9, 9, 255));
    Json attributes = Json::array();
    for (size_t i = 0; i < values.size(); ++i) {
      attributes.push_back({{"trait_type", layers_[i].Name}, {"value", values[i]}});
    }
    ws_.WriteFile(
        "out/json/" + name + ".json",
        Json{{"name", name}, {"edition", std::to_string(n)}, {"Attributes", attributes}}.dump());
  }

  // The plan for `count` typed at the prompt; `offered_` is the maximum the prompt showed
  // (-1 when the count was never asked).
  Result<RunPlan> Plan(int64_t count, bool extend = false) {
    offered_ = -1;
    RandomGenerator random(7);
    ::testing::internal::CaptureStderr();
    Result<RunPlan> plan = PlanRun(
        config_, layers_, PlanOptions{extend},
        [&](int64_t maximum) -> Result<int64_t> {
          offered_ = maximum;
          return count;
        },
        random);
    console_ = ::testing::internal::GetCapturedStderr();
    return plan;
  }

  test_support::TempWorkspace ws_;
  Config config_;
  std::vector<Layer> layers_;
  int64_t offered_ = -1;
  std::string console_;
};

TEST_F(PlanTest, OffersTheMaximumAndMakesWhatTheCatalogueGives) {
  struct Case {
    const char* name;
    std::function<void(Config&, std::vector<Layer>&)> configure;
    int64_t typed;
    int64_t offered;
    int64_t count;
    DrawForm form;
  };
  const std::vector<Case> cases = {
      {"plain", [](Config&, std::vector<Layer>&) {}, 5, 12, 5, DrawForm::kPlain},
      // Above the maximum: lowered to it, then to the 6 different artworks.
      {"plain above", [](Config&, std::vector<Layer>&) {}, 100, 12, 6, DrawForm::kPlain},
      {"rules", [](Config& c, std::vector<Layer>&) { c.Rules = {Never("a", "x", "b", "x")}; }, 100,
       12, 5, DrawForm::kRuled},
      {"quotas",
       [](Config& c, std::vector<Layer>&) {
         c.Quotas = {LayerQuotas{"b", {QuotaCount{"y", 2}}}};
       },
       4, 5, 4, DrawForm::kQuotaRun},
      {"nothing asked for", [](Config&, std::vector<Layer>&) {}, 0, 12, 0, DrawForm::kPlain},
      {"an empty layer offers nothing",
       [](Config&, std::vector<Layer>& layers) { layers.push_back(MakeLayer("none", {})); }, 5, 0,
       0, DrawForm::kPlain},
      // A layer that cannot be drawn is refused only when something is to be drawn.
      {"nothing drawn from an undrawable layer",
       [](Config&, std::vector<Layer>& layers) {
         layers.push_back(MakeLayer("zero", {"x"}, false, 0));
       },
       0, 12, 0, DrawForm::kPlain},
  };
  for (const Case& c : cases) {
    SetUp();
    c.configure(config_, layers_);
    const Result<RunPlan> plan = Plan(c.typed);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.message();
    EXPECT_EQ(offered_, c.offered) << c.name;
    EXPECT_EQ(plan->maximum_count, c.offered) << c.name;
    EXPECT_EQ(plan->count, c.count) << c.name;
    EXPECT_EQ(plan->drawn, c.count) << c.name;
    EXPECT_EQ(plan->form, c.form) << c.name;
    EXPECT_EQ(plan->quota_run.size(), c.form == DrawForm::kQuotaRun ? size_t(c.count) : 0u)
        << c.name;
    EXPECT_EQ(plan->FirstSequence(), 0) << c.name;
  }
}

TEST_F(PlanTest, TellsWhyACountIsLowered) {
  ASSERT_TRUE(Plan(100).ok());
  EXPECT_THAT(console_, HasSubstr("maximum artworks count is 12"));
  EXPECT_THAT(console_, HasSubstr("only 6 different artworks can be generated"));
  config_.Rules = {Never("a", "x", "b", "x")};
  ASSERT_TRUE(Plan(7).ok());
  EXPECT_THAT(console_, Not(HasSubstr("maximum artworks count")));
  EXPECT_THAT(console_, HasSubstr("only 5 different artworks can be generated"));
}

TEST_F(PlanTest, RefusesWithTheWholeLine) {
  struct Case {
    const char* name;
    std::function<void(PlanTest&)> configure;
    int64_t typed;
    const char* message_start;
    bool asked;  // whether the refusal comes after the count was asked
  };
  const std::vector<Case> cases = {
      {"a rule that does not fit",
       [](PlanTest& t) { t.config_.Rules = {Never("a", "nosuch", "b", "x")}; }, 3,
       "unable to follow the rules", false},
      {"a quota above what the element allows",
       [](PlanTest& t) {
         t.config_.Quotas = {LayerQuotas{"b", {QuotaCount{"y", 4}}}};
       },
       3, "unable to meet the quotas", false},
      // c's only element may never appear, while b owes one artwork.
      {"quotas no count meets",
       [](PlanTest& t) {
         t.layers_.push_back(MakeLayer("c", {"q"}));
         t.config_.Quotas = {LayerQuotas{"b", {QuotaCount{"y", 1}}},
                             LayerQuotas{"c", {QuotaCount{"q", 0}}}};
       },
       3, "unable to meet the quotas", false},
      {"a count below the quotas",
       [](PlanTest& t) {
         t.config_.Quotas = {LayerQuotas{"b", {QuotaCount{"y", 2}}}};
       },
       1, "unable to meet the quotas", true},
      {"a layer that cannot be drawn",
       [](PlanTest& t) { t.layers_.push_back(MakeLayer("zero", {"x"}, false, 0)); }, 3,
       "unable to draw", true},
      {"a listed edition past the count",
       [](PlanTest& t) {
         t.WriteOneOfOnes({2, 9});
       },
       5, "unable to place", true},
      {"one-of-ones in a run of none", [](PlanTest& t) { t.WriteOneOfOnes({}); }, 0,
       "unable to place", true},
      {"a one-of-one of another size",
       [](PlanTest& t) {
         t.WriteOneOfOnes({});
         t.config_.Artwork.Width = 3;
       },
       5, "unable to use", false},
      {"extending without documents", [](PlanTest&) {}, 3, "unable to continue the collection",
       false},
  };
  for (const Case& c : cases) {
    SetUp();
    c.configure(*this);
    const bool extend = std::string(c.name) == "extending without documents";
    const Result<RunPlan> plan = Plan(c.typed, extend);
    ASSERT_FALSE(plan.ok()) << c.name;
    EXPECT_THAT(plan.message(), StartsWith(c.message_start)) << c.name;
    EXPECT_EQ(offered_ >= 0, c.asked) << c.name;
  }
  // A count that cannot be read is the asker's own failure, passed on.
  SetUp();
  const Result<RunPlan> plan = PlanRun(
      config_, layers_, {}, [](int64_t) -> Result<int64_t> { return Status::Error("EOF here"); },
      ProgramRandom());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.message(), "EOF here");
}

TEST_F(PlanTest, PlacesOneOfOnesBesideTheDrawnArtworks) {
  WriteOneOfOnes({2, 4});
  Result<RunPlan> plan = Plan(5);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_EQ(plan->maximum_count, 14);  // the catalogue's 12 and the two one-of-ones
  EXPECT_EQ(plan->count, 5);
  EXPECT_EQ(plan->drawn, 3);
  ASSERT_NE(plan->OneOfOneAt(1), nullptr);
  EXPECT_EQ(plan->OneOfOneAt(1)->stem, "alpha");
  ASSERT_NE(plan->OneOfOneAt(3), nullptr);
  EXPECT_EQ(plan->OneOfOneAt(3)->stem, "beta");
  for (int64_t sequence : {0, 2, 4}) EXPECT_EQ(plan->OneOfOneAt(sequence), nullptr);

  // Drawn at random: two different editions within the run; a count above the different
  // artworks is lowered to them and the one-of-ones.
  WriteOneOfOnes({});
  plan = Plan(100);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_EQ(plan->count, 8);
  EXPECT_EQ(plan->drawn, 6);
  EXPECT_EQ(plan->one_of_one_at.size(), 2u);
  for (const auto& [sequence, index] : plan->one_of_one_at) {
    EXPECT_GE(sequence, 0);
    EXPECT_LT(sequence, 8);
  }
}

TEST_F(PlanTest, ExtendingOffersWhatTheCollectionLeaves) {
  WriteEdition(1, {"x", "x", "x"});
  WriteEdition(2, {"y", "y", "x"});
  Result<RunPlan> plan = Plan(100, true);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_EQ(plan->maximum_count, 4);
  EXPECT_EQ(plan->count, 4);
  EXPECT_EQ(plan->form, DrawForm::kExtension);
  EXPECT_EQ(plan->FirstSequence(), 2);
  EXPECT_THAT(console_, HasSubstr("continuing after edition 2 (2 artworks found)"));

  // Under a rule the first artwork breaks: it is kept, and the rules' 5 allow 4 more less
  // the one allowed artwork held.
  config_.Rules = {Never("a", "x", "b", "x")};
  plan = Plan(100, true);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_EQ(plan->maximum_count, 4);
  EXPECT_EQ(plan->form, DrawForm::kRuledExtension);

  // Under quotas the collection's artworks count: one b y is held, one more is owed.
  config_.Rules.clear();
  config_.Quotas = {LayerQuotas{"b", {QuotaCount{"y", 2}}}};
  plan = Plan(2, true);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_EQ(plan->form, DrawForm::kQuotaRun);
  ASSERT_EQ(plan->quota_run.size(), 2u);
  EXPECT_EQ((plan->quota_run[0].Bases[1].Name == "y") + (plan->quota_run[1].Bases[1].Name == "y"),
            1);
}

// Each form sends the drawn artworks, all different and none of the collection's.
TEST_F(PlanTest, SupplyDrawnSendsTheDrawnArtworksInEveryForm) {
  struct Case {
    const char* name;
    std::function<void(PlanTest&)> configure;
    bool extend;
    DrawForm form;
  };
  const std::vector<Case> cases = {
      {"plain", [](PlanTest&) {}, false, DrawForm::kPlain},
      {"ruled", [](PlanTest& t) { t.config_.Rules = {Never("a", "x", "b", "x")}; }, false,
       DrawForm::kRuled},
      {"extension",
       [](PlanTest& t) {
         t.WriteEdition(1, {"y", "y", "x"});
       },
       true, DrawForm::kExtension},
      {"ruled extension",
       [](PlanTest& t) {
         t.WriteEdition(1, {"y", "y", "x"});
         t.config_.Rules = {Never("a", "x", "b", "x")};
       },
       true, DrawForm::kRuledExtension},
      {"quota run",
       [](PlanTest& t) {
         t.config_.Quotas = {LayerQuotas{"a", {QuotaCount{"z", 2}}}};
       },
       false, DrawForm::kQuotaRun},
  };
  for (const Case& c : cases) {
    SetUp();
    c.configure(*this);
    Result<RunPlan> plan = Plan(100, c.extend);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.message();
    ASSERT_EQ(plan->form, c.form) << c.name;
    Channel<DNA> queue;
    RandomGenerator random(3);
    std::set<std::string> seen;
    std::thread producer([&] { EXPECT_TRUE(SupplyDrawn(*plan, layers_, queue, random).ok()); });
    while (std::optional<DNA> dna = queue.Receive()) {
      const std::string identity = dna->GetCleanString();
      if (c.extend) {
        EXPECT_NE(identity, ".ay.by") << c.name;  // the collection's
      }
      if (!config_.Rules.empty()) {
        EXPECT_NE(identity, ".ax.bx") << c.name;
      }
      EXPECT_TRUE(seen.insert(identity).second) << c.name;
    }
    producer.join();
    EXPECT_EQ(seen.size(), static_cast<size_t>(plan->drawn)) << c.name;
  }
}

TEST(DrawableIdentities, CountsTheIdentitiesTheRulesAllow) {
  Layer a{"a", 1, false, {{"x", "", 1}, {"y", "", 1}, {"z", "", 1}}};
  Layer b{"b", 1, false, {{"x", "", 1}, {"y", "", 1}}};
  Layer glow{"glow", 1, true, {{"x", "", 1}, {"y", "", 1}}};
  const std::vector<Layer> layers = {a, b, glow};
  EXPECT_EQ(DrawableIdentities(layers, TraitRules()), 6u);
  Result<TraitRules> rules = TraitRules::Compile({Never("a", "x", "b", "x")}, layers);
  ASSERT_TRUE(rules.ok()) << rules.message();
  EXPECT_EQ(DrawableIdentities(layers, *rules), 5u);
}

}  // namespace
}  // namespace tessellor
