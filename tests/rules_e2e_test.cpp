// End-to-end tests of trait rules: the real binary caps the count at what the rules allow,
// draws only artworks that keep them, and refuses bad rules at start, as does the check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using namespace e2e::icons;

// hat: crown, none; body: robot, cat; mask: scuba, none; and a hidden sparkle: on, off.
Json Workspace(const e2e::TempWorkspace& ws, const Json& rules) {
  // Writes the pictures and the config and returns the config. The file names carry no weights.
  // All pictures are the same, so the tests tell artworks apart by names and dna, never by pixels.
  Json config = {{"layers_directory", "./layers"},
                 {"output_directory", "./out"},
                 {"delimitter", "^"},
                 {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                 {"layers", Json::array()}};
  // Three visible layers of two elements make 2 * 2 * 2 = 8 artworks. The sparkle layer bypasses
  // the dna and does not double that, though rules may still name it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> layers = {
      {"hat", {"crown", "none"}},
      {"body", {"robot", "cat"}},
      {"mask", {"scuba", "none"}},
      {"sparkle", {"on", "off"}}};
  for (const auto& [layer, names] : layers) {
    config["layers"].push_back(
        {{"name", layer}, {"opacity", 1}, {"by_pass_dna", layer == "sparkle"}});
    for (const std::string& name : names) {
      ws.WritePngRgba8("layers/" + layer + "/" + name + ".png", 2, 2,
                       e2e::SolidRgba(2, 2, 10, 20, 30, 255));
    }
  }
  // A null leaves the "rules" key out altogether instead of writing it as null.
  if (!rules.is_null()) config["rules"] = rules;
  ws.WriteConfig(config.dump());
  return config;
}

// Of the 8 artworks the first rule takes the two with crown and robot; the second takes the two
// with cat and no scuba. Four remain, so a request for 10 is cut to 4 and all four must be drawn.
TEST(RulesE2e, CapsTheCountAndDrawsOnlyWhatTheRulesAllow) {
  e2e::TempWorkspace ws;
  Workspace(ws, Json::parse(R"([
      {"if": {"hat": "crown"}, "never": {"body": "robot"}},
      {"if": {"body": "cat"}, "always": {"mask": "scuba", "sparkle": "on"}}])"));
  e2e::RunResult run = e2e::Run(ws.dir(), "10\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = e2e::StripTimestamps(run.err);
  EXPECT_THAT(lines, Contains(kWarning + "only 4 different artworks can be generated"));
  EXPECT_THAT(lines, Contains(kLoading + "defaulting value to 4..."));
  // hat none with body robot and either mask, and body cat with mask scuba under either hat.
  std::set<std::string> expected;
  // These texts hold no sparkle part, as that layer bypasses the dna; the id is made from the
  // rest, in layer order.
  for (const char* clean : {".hatnone.bodyrobot.maskscuba", ".hatnone.bodyrobot.masknone",
                            ".hatnone.bodycat.maskscuba", ".hatcrown.bodycat.maskscuba"}) {
    expected.insert(kSuccess + "(#) new artwork generated with dna: " + e2e::DnaId(clean));
  }
  std::set<std::string> seen;
  // Taken by value, since the line is edited below.
  for (std::string line : lines) {
    const std::size_t open = line.find('('), close = line.find(')');
    if (line.find("new artwork generated") == std::string::npos) continue;
    // The text in brackets differs from line to line while the order of the draws is open, so it
    // is replaced by "#" and the lines are compared as a set. The check on lines without the
    // message comes first, as they may hold no brackets.
    line.replace(open + 1, close - open - 1, "#");
    seen.insert(line);
  }
  EXPECT_EQ(seen, expected);
  // Four files and four different lines: no artwork was drawn twice.
  EXPECT_EQ(ws.List("out/images").size(), 4u);
}

// Extending a collection takes the artworks already there out of the plain supply only, so
// under rules it is refused at start rather than drawn without them.
TEST(RulesE2e, ContinuingUnderRulesIsRefusedBeforeAnythingIsAsked) {
  // The rule itself is valid and leaves 6 artworks, so the refusal comes from --continue alone.
  e2e::TempWorkspace ws;
  Workspace(ws, Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  e2e::RunResult run = e2e::Run(ws.dir(), "1\n", {}, {"--continue"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, Not(HasSubstr("enter artworks count")));
  EXPECT_THAT(e2e::StripTimestamps(run.err),
              Contains(HasSubstr(kError + "unable to follow the rules due to an error: "
                                          "--continue does not take trait rules yet")));
  EXPECT_TRUE(ws.List("out/images").empty());
}

TEST(RulesE2e, BadRulesEndTheRunAtStartAndTheCheckNamesThem) {
  struct Case {
    std::string rules;
    std::string fault;
  };
  // Rules are numbered from 0. Layer names match whatever their case, so "hat" and "HAT" ask one
  // layer for two elements at once. The contradicting pair is refused although artworks without
  // both crown and cat would remain. The last case shows that a hidden layer counts: sparkle is
  // always on, which then forbids every hat.
  const Case cases[] = {
      {R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}},
           {"if": {"helmet": "crown"}, "never": {"body": "robot"}}])",
       "rules[1]: no layer is named \"helmet\""},
      {R"([{"if": {"hat": "crown"}, "never": {"body": "dragon"}}])",
       "rules[0]: layer \"body\" has no element \"dragon\""},
      {R"([{"if": {"hat": ["crown"], "HAT": "none"}, "never": {"body": "robot"}}])",
       "rules[0]: its \"if\" can never hold (layer \"HAT\" never draws the names it asks for)"},
      {R"([{"never": {"mask": "none"}}, {"never": {"mask": "scuba"}}])",
       "rules[1]: with the rules before it, it leaves no artwork that can be drawn"},
      {R"([{"if": {"hat": "crown"}, "always": {"mask": "scuba"}},
           {"if": {"body": "cat"}, "always": {"mask": "none"}}])",
       "rules[1]: its \"always\" on layer \"mask\" contradicts rules[0]"},
      {R"([{"always": {"sparkle": "on"}},
           {"if": {"sparkle": "on"}, "never": {"hat": ["crown", "none"]}}])",
       "rules[1]: with the rules before it, it leaves no artwork that can be drawn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    e2e::TempWorkspace ws;
    Workspace(ws, Json::parse(c.rules));
    // The run and the check must give the same text; the run only adds its error icon.
    const std::string line = "unable to follow the rules due to an error: " + c.fault;
    e2e::RunResult run = e2e::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = e2e::StripTimestamps(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kError + line);
    // Nothing was asked: the rules are settled before the count.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("enter artworks count")));

    e2e::RunResult check = e2e::Run(ws.dir(), "", {}, {"check", "--json"});
    EXPECT_EQ(check.exit_code, 1);
    const nlohmann::json report = nlohmann::json::parse(check.out);
    bool named = false;
    // The check may list several errors, so the expected one is looked for among all of them.
    for (const auto& error : report.at("errors")) named = named || error.at("message") == line;
    EXPECT_TRUE(named) << check.out;
  }
}

// The rule takes the two artworks with crown and robot, one for each mask, out of 8, which leaves
// 6.
TEST(RulesE2e, CheckStatesTheCapacityUnderTheRules) {
  e2e::TempWorkspace ws;
  Workspace(ws, Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  e2e::RunResult check = e2e::Run(ws.dir(), "", {}, {"check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const nlohmann::json report = nlohmann::json::parse(check.out);
  bool stated = false;
  for (const auto& fact : report.at("facts")) {
    stated =
        stated || fact.at("message") == "6 different artworks can be generated under the rules";
  }
  EXPECT_TRUE(stated) << check.out;
}

// The sample workspace's two rules show in its artworks: a crowned creature is never a ghost
// or a bunny, and a night background always has the hidden sparkle layer's stars.
TEST(RulesE2e, SampleWorkspaceArtworksKeepItsRules) {
  e2e::TempWorkspace ws;
  e2e::RunResult made =
      e2e::RunProgram(TESSELLOR_MAKE_LAYERS, ws.dir(), "", {}, {"sample", ws.Path("layers")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::ifstream in(TESSELLOR_SOURCE_DIR "/examples/config.json");
  Json config = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  // The checks below are written for exactly these two rules; a sample config with another number
  // of them stops the test here.
  ASSERT_EQ(config.at("rules").size(), 2u);
  // Without the gif and at 8 x 8 px the 300 artworks take far less work; the rules depend on
  // neither.
  config["gif"]["export"] = false;
  config["artwork"]["width"] = 8;
  config["artwork"]["height"] = 8;
  ws.WriteConfig(config.dump());
  // The fixed seed keeps the draw the same from run to run, so the counts checked at the end do
  // not hang on luck.
  e2e::RunResult run = e2e::Run(ws.dir(), "300\n", {{"TESSELLOR_SEED", "7"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  int crowns = 0, nights = 0;
  for (int edition = 1; edition <= 300; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("out/json/creature-" + std::to_string(edition) + ".json"));
    // Keyed by trait type, so the order of the attributes does not matter; at() throws if a layer
    // is missing from a document.
    std::map<std::string, std::string> traits;
    for (const Json& attribute : document.at("Attributes")) {
      traits[attribute.at("trait_type")] = attribute.at("value");
    }
    if (traits.at("hat") == "crown") {
      ++crowns;
      EXPECT_NE(traits.at("body"), "ghost");
      EXPECT_NE(traits.at("body"), "bunny");
    }
    if (traits.at("background") == "night") {
      ++nights;
      EXPECT_EQ(traits.at("sparkle"), "stars");
    }
  }
  // Without a single crown or night the loop would pass having checked nothing.
  EXPECT_GT(crowns, 0);
  EXPECT_GT(nights, 0);
}

}  // namespace
}  // namespace tessellor
