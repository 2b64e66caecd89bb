// End-to-end tests of quotas: the real binary makes every quota'd element exactly its count
// (a hidden layer's too), repeats a seeded run byte for byte, counts an extended
// collection's artworks, refuses what the quotas cannot meet with nothing written, and
// the check states them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;

// hat: crown, cap, none; body: robot, cat, dog; a hidden sparkle: on, off. 9 identities.
void Workspace(const test_support::TempWorkspace& ws, const Json& quotas,
               const Json& rules = nullptr) {
  Json config = {{"layers_directory", "./layers"},
                 {"output_directory", "./out"},
                 {"delimitter", "^"},
                 {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                 {"Metadata", {{"export", true}}},
                 {"layers", Json::array()}};
  const std::vector<std::pair<std::string, std::vector<std::string>>> layers = {
      {"hat", {"crown", "cap", "none"}},
      {"body", {"robot", "cat", "dog"}},
      {"sparkle", {"on", "off"}}};
  int shade = 0;
  for (const auto& [layer, names] : layers) {
    config["layers"].push_back(
        {{"name", layer}, {"opacity", 1}, {"by_pass_dna", layer == "sparkle"}});
    for (const std::string& name : names) {
      shade += 20;
      ws.WritePngRgba8("layers/" + layer + "/" + name + ".png", 2, 2,
                       test_support::SolidRgba(2, 2, static_cast<uint8_t>(shade), 20, 30, 255));
    }
  }
  if (!quotas.is_null()) config["quotas"] = quotas;
  if (!rules.is_null()) config["rules"] = rules;
  ws.WriteConfig(config.dump());
}

// How many artworks of editions 1..count hold each "layer/value".
std::map<std::string, int> CountTraits(const test_support::TempWorkspace& ws, int count) {
  std::map<std::string, int> counts;
  for (int edition = 1; edition <= count; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("out/json/art-" + std::to_string(edition) + ".json"));
    for (const Json& attribute : document.at("Attributes")) {
      ++counts[attribute.at("trait_type").get<std::string>() + "/" +
               attribute.at("value").get<std::string>()];
    }
  }
  return counts;
}

const Json kQuotas = Json::parse(R"({"hat": {"crown": 2, "cap": 3}, "sparkle": {"on": 1}})");

TEST(QuotasE2e, EveryQuotaIsMetExactlyAndASeedRepeatsTheRun) {
  test_support::TempWorkspace first, second;
  Workspace(first, kQuotas,
            Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  Workspace(second, kQuotas,
            Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  for (const char* seed : {"5", "6", "7"}) {
    SCOPED_TRACE(seed);
    test_support::RunResult run = test_support::Run(first.dir(), "8\n", {}, {"--seed", seed});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::map<std::string, int> counts = CountTraits(first, 8);
    EXPECT_EQ(counts.at("hat/crown"), 2);
    EXPECT_EQ(counts.at("hat/cap"), 3);
    EXPECT_EQ(counts.at("sparkle/on"), 1);
    EXPECT_EQ(counts.at("hat/none"), 3);
  }
  // The same seed in another workspace: the same pictures byte for byte, and the same
  // documents but for their "date" (the second each was written).
  ASSERT_EQ(test_support::Run(second.dir(), "8\n", {}, {"--seed", "7"}).exit_code, 0);
  for (const char* folder : {"out/images", "out/json"}) {
    const std::vector<std::string> files = first.List(folder);
    ASSERT_EQ(files, second.List(folder));
    for (const std::string& file : files) {
      std::string a = first.ReadFile(std::string(folder) + "/" + file);
      std::string b = second.ReadFile(std::string(folder) + "/" + file);
      if (std::string(folder) == "out/json") {
        Json da = Json::parse(a), db = Json::parse(b);
        da.erase("date");
        db.erase("date");
        a = da.dump();
        b = db.dump();
      }
      EXPECT_EQ(a, b) << file;
    }
  }
}

// Counts the quotas cannot meet are refused after the count, with nothing written; the
// offer is the most they allow.
TEST(QuotasE2e, RefusesWhatTheQuotasCannotMeetWithNothingWritten) {
  struct Case {
    std::string quotas;
    std::string count;
    std::string fault;
  };
  const Case cases[] = {
      {R"({"hat": {"crown": 2, "cap": 3}})", "4\n",
       "quotas: layer \"hat\" needs 5 artworks for its quotas (crown 2, cap 3), more than a run "
       "of 4"},
      {R"({"hats": {"crown": 2}})", "4\n", "quotas: no layer is named \"hats\""},
      {R"({"hat": {"crown": 4}})", "4\n",
       "quotas: layer \"hat\" element \"crown\" asks for 4 artworks, but the rules allow only 2 "
       "different artworks with it"},
      // Each layer alone is fine; together every artwork must be a crowned robot, and the
      // rule forbids it.
      {R"({"hat": {"crown": 2}, "body": {"robot": 2}})", "2\n",
       "quotas: no arrangement of them over a run of 2 fits the rules and layers; the closest "
       "found still has 2 artworks with \"hat\" \"crown\", \"body\" \"robot\", which allow 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quotas);
    test_support::TempWorkspace ws;
    Workspace(ws, Json::parse(c.quotas),
              Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
    test_support::RunResult run = test_support::Run(ws.dir(), c.count);
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(),
                HasSubstr(kError + "unable to meet the quotas due to an error: " + c.fault));
    EXPECT_TRUE(ws.List("out/images").empty());
    EXPECT_TRUE(ws.List("out/json").empty());
  }
}

// An extension counts the collection's artworks: what it holds is owed no more, and a
// quota it already exceeds is refused naming the element.
TEST(QuotasE2e, ContinuingCountsTheCollection) {
  test_support::TempWorkspace ws;
  Workspace(ws, Json::parse(R"({"hat": {"crown": 3}})"));
  ASSERT_EQ(test_support::Run(ws.dir(), "4\n", {}, {"--seed", "1"}).exit_code, 0);
  ASSERT_EQ(CountTraits(ws, 4).at("hat/crown"), 3);
  test_support::RunResult more =
      test_support::Run(ws.dir(), "5\n", {}, {"--continue", "--seed", "2"});
  ASSERT_EQ(more.exit_code, 0) << more.err;
  const std::map<std::string, int> counts = CountTraits(ws, 9);
  EXPECT_EQ(counts.at("hat/crown"), 3);
  EXPECT_EQ(counts.at("hat/cap") + counts.at("hat/none"), 6);

  Workspace(ws, Json::parse(R"({"hat": {"crown": 2}})"));
  test_support::RunResult refused = test_support::Run(ws.dir(), "1\n", {}, {"--continue"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(
      test_support::StripTimestamps(refused.err),
      Contains(kError + "unable to meet the quotas due to an error: quotas: layer \"hat\" element "
                        "\"crown\" asks for 2 artworks, but the collection already has 3"));
  EXPECT_THAT(refused.out, Not(HasSubstr("enter artworks count")));
}

TEST(QuotasE2e, CheckStatesTheQuotasAndWhetherACountMeetsThem) {
  test_support::TempWorkspace ws;
  Workspace(ws, kQuotas);
  test_support::RunResult check =
      test_support::Run(ws.dir(), "", {}, {"check", "--json", "--count", "8"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const nlohmann::json report = nlohmann::json::parse(check.out);
  std::map<std::string, nlohmann::json> facts;
  for (const auto& fact : report.at("facts")) facts[fact.at("kind")] = fact;
  ASSERT_TRUE(facts.contains("quotas")) << check.out;
  // At least the hat's 5; at most those 5 and the 3 other hats.
  EXPECT_EQ(facts["quotas"].at("message"), "a run under the quotas takes from 5 to 8 artworks");
  EXPECT_EQ(facts["quotas"].at("details").at(0),
            "hat: crown exactly 2 (of 3 different artworks with it), cap exactly 3 (of 3 "
            "different artworks with it), the other elements share the rest by their weights");
  EXPECT_EQ(facts["quotas-count"].at("message"), "a run of 8 meets every quota");

  test_support::RunResult four =
      test_support::Run(ws.dir(), "", {}, {"check", "--json", "--count", "4"});
  EXPECT_EQ(four.exit_code, 1);
  EXPECT_THAT(four.out, HasSubstr("needs 5 artworks for its quotas (crown 2, cap 3), more than "
                                  "a run of 4"));
}

// The report shows quota'd values with their exact count and warns of a missed one.
TEST(QuotasE2e, ReportShowsQuotasAndFlagsAMissedOne) {
  test_support::TempWorkspace ws;
  Workspace(ws, Json::parse(R"({"hat": {"crown": 2}})"));
  ASSERT_EQ(test_support::Run(ws.dir(), "6\n", {}, {"--seed", "3"}).exit_code, 0);
  Workspace(ws, Json::parse(R"({"hat": {"crown": 1}})"));
  test_support::RunResult report = test_support::Run(ws.dir(), "", {}, {"report"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  EXPECT_THAT(
      test_support::StripTimestamps(report.err),
      Contains(kWarning + "the collection holds 2 artworks with hat \"crown\", not the 1 its quota "
                          "asks for"));
  const std::string traits = ws.ReadFile("out/report/traits.csv");
  EXPECT_THAT(traits,
              HasSubstr("trait_type,value,count,share,configured_odds,difference,odds_under_rules,"
                        "expected_count,band_low,band_high,outside_band,quota\n"));
  EXPECT_THAT(traits, HasSubstr("hat,crown,2,0.333333,,,,,,,,1\n"));
  EXPECT_THAT(ws.ReadFile("out/report/index.html"), HasSubstr("exactly 1 (missed)"));
}

}  // namespace
}  // namespace tessellor
